#pragma once

#include <chrono>

namespace varnok {

// The bridge's fixed intervals, as documented: the log's rate limit window, how long a broker
// that takes the connection may stay silent, and how long --remove waits for the broker.
struct BridgeIntervals
{
    std::chrono::seconds logLimitWindow{10};
    std::chrono::seconds connectPatience{10};
    std::chrono::seconds removePatience{10};
};

// The intervals to run with. For tests only, so that they need not sit the windows out:
// $VARNOK_MQTT_TEST_INTERVAL, a whole number of seconds from 1 up, sets all three. Not an
// option and not in --help; anything else in it is ignored.
BridgeIntervals bridgeIntervals();

} // namespace varnok
