#include "discovery.h"

#include "protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace varnok {
namespace {

constexpr char Manufacturer[] = "Varnok";
constexpr char Model[] = "4-relay / 4-input serial board";
constexpr char Program[] = "varnok-mqtt";
// Home Assistant sends the relays' sets and takes the states at this QoS, so that none is lost
// on the way. Each part carries it: older Home Assistant versions do not pass the device
// config's on to its parts.
constexpr int PartQos = 1;

QString relayKey(int outputIndex)
{
    return QStringLiteral("relay_%1").arg(outputIndex + 1);
}

QString inputKey(int inputIndex)
{
    return QStringLiteral("input_%1").arg(inputIndex + 1);
}

QString on()
{
    return QString::fromLatin1(OnPayload);
}

QString off()
{
    return QString::fromLatin1(OffPayload);
}

// `key` names the part in the config and makes its unique id; its entity id is made from
// `entityKey`, which the parts of one relay on different platforms share.
QJsonObject part(const TopicNames &names, const QString &platform, const QString &key,
                 const QString &entityKey, const QString &name)
{
    const QString prefix = QStringLiteral("varnok_%1_").arg(names.id);
    return QJsonObject{
        {QStringLiteral("platform"), platform},
        {QStringLiteral("name"), name},
        {QStringLiteral("unique_id"), prefix + key},
        {QStringLiteral("default_entity_id"), platform + u'.' + entityObjectId(prefix + entityKey)},
        {QStringLiteral("qos"), PartQos},
    };
}

QString relayPlatform(RelayKind kind)
{
    switch (kind) {
    case RelayKind::Switch:
    case RelayKind::Outlet:
        return QStringLiteral("switch");
    case RelayKind::Light:
        return QStringLiteral("light");
    case RelayKind::Fan:
        return QStringLiteral("fan");
    }
    return QStringLiteral("switch");
}

// A switch and an outlet keep the key of earlier versions; another platform names its own.
QString relayPartKey(int outputIndex, RelayKind kind)
{
    const QString platform = relayPlatform(kind);
    return platform == u"switch" ? relayKey(outputIndex) : relayKey(outputIndex) + u'_' + platform;
}

// Every kind sends payload_on / payload_off; a light and a fan read their state by those too,
// a switch by state_on / state_off. "None" on the state topic is unknown for each.
QJsonObject relayPart(const TopicNames &names, int outputIndex, const RelaySetup &relay,
                      const QString &name)
{
    QJsonObject config = part(names, relayPlatform(relay.kind),
                              relayPartKey(outputIndex, relay.kind), relayKey(outputIndex), name);
    config.insert(QStringLiteral("command_topic"), names.relaySet(outputIndex));
    config.insert(QStringLiteral("state_topic"), names.relayState(outputIndex));
    config.insert(QStringLiteral("payload_on"), on());
    config.insert(QStringLiteral("payload_off"), off());
    if (relay.kind == RelayKind::Switch || relay.kind == RelayKind::Outlet) {
        config.insert(QStringLiteral("state_on"), on());
        config.insert(QStringLiteral("state_off"), off());
    }
    if (relay.kind == RelayKind::Outlet) {
        config.insert(QStringLiteral("device_class"), QStringLiteral("outlet"));
    }
    return config;
}

// Beside the relay's own part: a press sends the pulse with its configured length.
QJsonObject pulsePart(const TopicNames &names, int outputIndex, std::chrono::milliseconds length,
                      const QString &relayName)
{
    const QString key = relayKey(outputIndex) + QStringLiteral("_pulse");
    QJsonObject config =
        part(names, QStringLiteral("button"), key, key, relayName + QStringLiteral(" pulse"));
    config.insert(QStringLiteral("command_topic"), names.relayPulse(outputIndex));
    config.insert(QStringLiteral("payload_press"), pulsePayload(length));
    return config;
}

QJsonObject inputPart(const TopicNames &names, int inputIndex, const InputSetup &input)
{
    const QString name =
        input.name.isEmpty() ? QStringLiteral("Input %1").arg(inputIndex + 1) : input.name;
    QJsonObject config = part(names, QStringLiteral("binary_sensor"), inputKey(inputIndex),
                              inputKey(inputIndex), name);
    config.insert(QStringLiteral("state_topic"), names.inputState(inputIndex));
    config.insert(QStringLiteral("payload_on"), on());
    config.insert(QStringLiteral("payload_off"), off());
    if (!input.deviceClass.isEmpty()) {
        config.insert(QStringLiteral("device_class"), input.deviceClass);
    }
    return config;
}

} // namespace

QString pulsePayload(std::chrono::milliseconds length)
{
    const auto count = length.count();
    return count % 1000 == 0 ? QStringLiteral("%1s").arg(count / 1000)
                             : QStringLiteral("%1ms").arg(count);
}

DiscoveryMessage deviceDiscovery(const TopicNames &names, const BoardSetup &setup,
                                 const QString &serialNumber, const QString &version)
{
    QJsonObject parts;
    for (int k = 0; k < OutputCount; ++k) {
        const RelaySetup &relay = setup.relays[k];
        const QString name =
            relay.name.isEmpty() ? QStringLiteral("Relay %1").arg(k + 1) : relay.name;
        parts.insert(relayPartKey(k, relay.kind), relayPart(names, k, relay, name));
        if (relay.pulse) {
            parts.insert(relayKey(k) + QStringLiteral("_pulse"),
                         pulsePart(names, k, *relay.pulse, name));
        }
    }
    for (int i = 0; i < InputCount; ++i) {
        parts.insert(inputKey(i), inputPart(names, i, setup.inputs[i]));
    }
    QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("varnok_") + names.id}},
        {QStringLiteral("name"), QStringLiteral("Varnok ") + names.id},
        {QStringLiteral("manufacturer"), QString::fromLatin1(Manufacturer)},
        {QStringLiteral("model"), QString::fromLatin1(Model)},
    };
    if (!setup.suggestedArea.isEmpty()) {
        device.insert(QStringLiteral("suggested_area"), setup.suggestedArea);
    }
    if (!serialNumber.isEmpty()) {
        device.insert(QStringLiteral("serial_number"), serialNumber);
    }
    // No support_url: the project has no public address to give.
    const QJsonObject config{
        {QStringLiteral("dev"), device},
        {QStringLiteral("o"),
         QJsonObject{
             {QStringLiteral("name"), QString::fromLatin1(Program)},
             {QStringLiteral("sw_version"), version},
         }},
        // Shared by every part: Home Assistant shows them unavailable while the board or the
        // bridge is away.
        {QStringLiteral("availability_topic"), names.availability()},
        {QStringLiteral("payload_available"), QString::fromLatin1(OnlinePayload)},
        {QStringLiteral("payload_not_available"), QString::fromLatin1(OfflinePayload)},
        {QStringLiteral("qos"), PartQos},
        {QStringLiteral("cmps"), parts},
    };
    return {names.deviceDiscovery(), QJsonDocument(config).toJson(QJsonDocument::Compact)};
}

QStringList legacyDiscoveryTopics(const TopicNames &names)
{
    QStringList topics;
    for (int k = 0; k < OutputCount; ++k) {
        topics << QStringLiteral("%1/switch/%2/%3/config")
                      .arg(names.discoveryPrefix, names.id, relayKey(k));
    }
    for (int i = 0; i < InputCount; ++i) {
        topics << QStringLiteral("%1/binary_sensor/%2/%3/config")
                      .arg(names.discoveryPrefix, names.id, inputKey(i));
    }
    return topics;
}

bool isLegacyConfig(QByteArrayView payload)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray());
    if (!document.isObject() || document.object().isEmpty()) {
        return false;
    }
    const QJsonObject config = document.object();
    return !config.contains(QStringLiteral("migrate_discovery")) &&
           !config.contains(QStringLiteral("migr_discvry"));
}

QString entityObjectId(const QString &text)
{
    QString slug;
    for (const QChar c : text.toLower()) {
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (kept) {
            slug += c;
        } else if (!slug.isEmpty() && !slug.endsWith(u'_')) {
            slug += u'_';
        }
    }
    while (slug.endsWith(u'_')) {
        slug.chop(1);
    }
    return slug;
}

QStringList retainedTopics(const TopicNames &names)
{
    QStringList topics{names.deviceDiscovery()};
    topics << legacyDiscoveryTopics(names);
    for (int k = 0; k < OutputCount; ++k) {
        topics << names.relayState(k);
    }
    for (int i = 0; i < InputCount; ++i) {
        topics << names.inputState(i);
    }
    topics << names.inputs() << names.availability();
    return topics;
}

} // namespace varnok
