#include "topics.h"

#include "messagetext.h"

namespace varnok {
namespace {

constexpr qsizetype MaxIdLength = 64;
// Longer payloads are described by their size only: nothing that long is a command.
constexpr qsizetype QuotedPayload = 16;
constexpr QByteArrayView PulseEnd = "/pulse";

bool isIdCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'-';
}

QByteArray relayStart(const TopicNames &names)
{
    return (names.base() + QStringLiteral("/relay/")).toUtf8();
}

QString describePayload(QByteArrayView payload)
{
    if (payload.isEmpty()) {
        return QStringLiteral("an empty payload");
    }
    if (payload.size() > QuotedPayload) {
        return QStringLiteral("a payload of %1 bytes").arg(payload.size());
    }
    return QStringLiteral("the payload %1").arg(quotedForMessage(QString::fromLatin1(payload)));
}

} // namespace

QString TopicNames::base() const
{
    return prefix + u'/' + id;
}

QString TopicNames::availability() const
{
    return base() + QStringLiteral("/availability");
}

QString TopicNames::relaySet(int outputIndex) const
{
    return QStringLiteral("%1/relay/%2/set").arg(base()).arg(outputIndex + 1);
}

QString TopicNames::relayState(int outputIndex) const
{
    return QStringLiteral("%1/relay/%2/state").arg(base()).arg(outputIndex + 1);
}

QString TopicNames::relayPulse(int outputIndex) const
{
    return QStringLiteral("%1/relay/%2/pulse").arg(base()).arg(outputIndex + 1);
}

QString TopicNames::inputState(int inputIndex) const
{
    return QStringLiteral("%1/input/%2/state").arg(base()).arg(inputIndex + 1);
}

QString TopicNames::inputs() const
{
    return base() + QStringLiteral("/inputs");
}

QString TopicNames::relaySetFilter() const
{
    return base() + QStringLiteral("/relay/+/set");
}

QString TopicNames::relayPulseFilter() const
{
    return base() + QStringLiteral("/relay/+/pulse");
}

QStringList TopicNames::homeAssistantStatus() const
{
    QStringList topics{discoveryPrefix + QStringLiteral("/status")};
    if (discoveryPrefix != u"homeassistant") {
        topics << QStringLiteral("homeassistant/status");
    }
    return topics;
}

QString TopicNames::deviceDiscovery() const
{
    return QStringLiteral("%1/device/%2/config").arg(discoveryPrefix, id);
}

QByteArray statePayload(std::optional<bool> on)
{
    if (!on) {
        return UnknownPayload.toByteArray();
    }
    return (*on ? OnPayload : OffPayload).toByteArray();
}

QByteArray inputsPayload(const std::optional<InputStates> &inputs)
{
    if (!inputs) {
        return UnknownPayload.toByteArray();
    }
    QByteArray payload;
    for (const bool on : *inputs) {
        if (!payload.isEmpty()) {
            payload += ',';
        }
        payload += on ? OnPayload : OffPayload;
    }
    return payload;
}

std::optional<InputStates> parseInputsPayload(QByteArrayView payload)
{
    const QList<QByteArray> words = payload.toByteArray().split(',');
    if (words.size() != InputCount) {
        return std::nullopt;
    }
    InputStates inputs{};
    for (int i = 0; i < InputCount; ++i) {
        if (words[i] != OnPayload && words[i] != OffPayload) {
            return std::nullopt;
        }
        inputs[i] = words[i] == OnPayload;
    }
    return inputs;
}

QString commandName(const RelayCommand &command)
{
    return QStringLiteral("relay %1 %2")
        .arg(command.outputIndex + 1)
        .arg(QLatin1StringView(command.action == OutputAction::On ? OnPayload : OffPayload));
}

std::variant<RelayCommand, QString> parseRelayCommand(const TopicNames &names, QByteArrayView topic,
                                                      QByteArrayView payload)
{
    const QByteArray start = (names.base() + QStringLiteral("/relay/")).toUtf8();
    constexpr QByteArrayView end = "/set";
    if (topic.size() < start.size() + end.size() || !topic.startsWith(start) ||
        !topic.endsWith(end)) {
        return QStringLiteral("Ignored a message on %1: it is no relay's set topic.")
            .arg(quotedForMessage(QString::fromUtf8(topic)));
    }
    const QByteArrayView relay =
        topic.sliced(start.size(), topic.size() - start.size() - end.size());
    if (relay.size() != 1 || relay[0] < '1' || relay[0] > '4') {
        return QStringLiteral("Ignored a command for relay %1: the relays are 1 to 4.")
            .arg(quotedForMessage(QString::fromUtf8(relay)));
    }
    const int outputIndex = relay[0] - '1';
    if (payload.compare(OnPayload, Qt::CaseInsensitive) == 0) {
        return RelayCommand{outputIndex, OutputAction::On};
    }
    if (payload.compare(OffPayload, Qt::CaseInsensitive) == 0) {
        return RelayCommand{outputIndex, OutputAction::Off};
    }
    return QStringLiteral("Ignored a command for relay %1: %2 is not ON or OFF.")
        .arg(outputIndex + 1)
        .arg(describePayload(payload));
}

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
    // Longer payloads are described by their size only: no duration is that long.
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

QString idFromSerialNumber(const QString &serial)
{
    QString id;
    bool meaningful = false;
    for (const QChar c : serial.first(std::min(serial.size(), MaxIdLength))) {
        const bool kept = isIdCharacter(c);
        id += kept ? c : u'_';
        meaningful = meaningful || (kept && c != u'_' && c != u'-');
    }
    return meaningful ? id : QString();
}

QString idProblem(const QString &id)
{
    if (id.isEmpty()) {
        return QStringLiteral("the board id is empty");
    }
    if (id.size() > MaxIdLength) {
        return QStringLiteral("the board id is longer than %1 characters").arg(MaxIdLength);
    }
    if (!std::all_of(id.begin(), id.end(), isIdCharacter)) {
        return QStringLiteral("the board id %1 may hold only letters, digits, '_' and '-'")
            .arg(quotedForMessage(id));
    }
    return {};
}

QString prefixProblem(const QString &prefix)
{
    if (prefix.isEmpty()) {
        return QStringLiteral("it is empty");
    }
    if (prefix.contains(u'+') || prefix.contains(u'#')) {
        return QStringLiteral("%1 holds a wildcard, '+' or '#'").arg(quotedForMessage(prefix));
    }
    if (prefix.contains(QChar(0))) {
        return QStringLiteral("%1 holds a NUL character").arg(quotedForMessage(prefix));
    }
    if (prefix.startsWith(u'/') || prefix.endsWith(u'/') || prefix.contains(QStringLiteral("//"))) {
        return QStringLiteral("%1 has an empty topic level").arg(quotedForMessage(prefix));
    }
    return {};
}

} // namespace varnok
