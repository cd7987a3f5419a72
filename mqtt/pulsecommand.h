#pragma once

#include "duration.h"
#include "topics.h"

#include <QByteArrayView>
#include <QString>

#include <variant>

namespace varnok {

struct RelayPulse
{
    int outputIndex;
    Milliseconds duration;

    bool operator==(const RelayPulse &) const = default;
};

// "relay 2 pulse 500 ms": a pulse as the log names it.
QString pulseName(const RelayPulse &pulse);

// Whether `topic` is under some relay's pulse topic (relay/<anything>/pulse).
bool isPulseTopic(const TopicNames &names, QByteArrayView topic);

// Reads a message from the relay pulse filter: a relay level of exactly "1" to "4" and a payload
// that parseDuration reads, in the words of `varnok-ctl pulse`. Anything else is refused with a
// line for the log.
std::variant<RelayPulse, QString> parseRelayPulse(const TopicNames &names, QByteArrayView topic,
                                                  QByteArrayView payload);

} // namespace varnok
