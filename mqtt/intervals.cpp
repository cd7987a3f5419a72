#include "intervals.h"

#include <QtGlobal>

namespace varnok {

BridgeIntervals bridgeIntervals()
{
    BridgeIntervals intervals;
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("VARNOK_MQTT_TEST_INTERVAL", &ok);
    if (ok && seconds > 0) {
        const std::chrono::seconds forTests{seconds};
        intervals = {forTests, forTests, forTests};
    }
    return intervals;
}

} // namespace varnok
