#include "pulsecommand.h"

#include "messagetext.h"

namespace varnok {
namespace {

constexpr QByteArrayView PulseEnd = "/pulse";
// Longer payloads are described by their size only: no duration is that long.
constexpr qsizetype QuotedPayload = 16;

QByteArray relayStart(const TopicNames &names)
{
    return (names.base() + QStringLiteral("/relay/")).toUtf8();
}

} // namespace

QString pulseName(const RelayPulse &pulse)
{
    return QStringLiteral("relay %1 pulse %2")
        .arg(pulse.outputIndex + 1)
        .arg(durationText(pulse.duration));
}

bool isPulseTopic(const TopicNames &names, QByteArrayView topic)
{
    const QByteArray start = relayStart(names);
    return topic.size() > start.size() + PulseEnd.size() && topic.startsWith(start) &&
           topic.endsWith(PulseEnd);
}

std::variant<RelayPulse, QString> parseRelayPulse(const TopicNames &names, QByteArrayView topic,
                                                  QByteArrayView payload)
{
    if (!isPulseTopic(names, topic)) {
        return QStringLiteral("Ignored a message on %1: it is no relay's pulse topic.")
            .arg(quotedForMessage(QString::fromUtf8(topic)));
    }
    const qsizetype start = relayStart(names).size();
    const QByteArrayView relay = topic.sliced(start, topic.size() - start - PulseEnd.size());
    if (relay.size() != 1 || relay[0] < '1' || relay[0] > '4') {
        return QStringLiteral("Ignored a pulse for relay %1: the relays are 1 to 4.")
            .arg(quotedForMessage(QString::fromUtf8(relay)));
    }
    const int outputIndex = relay[0] - '1';
    if (payload.size() > QuotedPayload) {
        return QStringLiteral("Ignored a pulse for relay %1: a payload of %2 bytes is no "
                              "duration; write it as 500ms, 2s or 1.5s.")
            .arg(outputIndex + 1)
            .arg(payload.size());
    }
    const auto duration = parseDuration(QString::fromUtf8(payload));
    if (const auto *problem = std::get_if<QString>(&duration)) {
        return QStringLiteral("Ignored a pulse for relay %1: %2")
            .arg(outputIndex + 1)
            .arg(*problem);
    }
    return RelayPulse{outputIndex, std::get<Milliseconds>(duration)};
}

} // namespace varnok
