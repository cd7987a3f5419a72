#pragma once

#include "boardsetup.h"
#include "topics.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <chrono>

namespace varnok {

// The board in Home Assistant's MQTT discovery: one retained device config holding the device,
// the bridge as its origin and the board's parts as its setup names them: each relay a switch,
// outlet, light or fan, with a pulse button beside it where a pulse is set, and four binary
// sensors. Every id derives from the board's id only, so it survives restarts and a change of
// topic prefix.
//
// A switch and an outlet are the same platform and keep the ids of earlier versions
// ("relay_1", varnok_<id>_relay_1), so a relay's history stays when it becomes an outlet. A
// light or a fan is another platform, a new entity in Home Assistant: its part key and unique
// id name the kind ("relay_1_light", varnok_<id>_relay_1_light), so that each kind a relay has
// been keeps an id of its own.

struct DiscoveryMessage
{
    QString topic;
    QByteArray payload;
};

// `serialNumber`: the adapter's, empty when unknown.
DiscoveryMessage deviceDiscovery(const TopicNames &names, const BoardSetup &setup,
                                 const QString &serialNumber, const QString &version);

// A pulse's length as relay/<n>/pulse takes it: "500ms", "2s".
QString pulsePayload(std::chrono::milliseconds length);

// Earlier versions published a config per part, on
// <discovery prefix>/switch/<id>/relay_<n>/config and .../binary_sensor/<id>/input_<n>/config.
// The device config keys its parts "relay_1" to "input_4", the object ids of those topics,
// which keeps each part's discovery id in Home Assistant. A config found on an old topic is
// handed over to the device config by Home Assistant's documented migration: this request on
// the old topic, then the device config, then the old topic cleared.
QStringList legacyDiscoveryTopics(const TopicNames &names);
inline constexpr QByteArrayView MigrateDiscoveryPayload = R"({"migrate_discovery":true})";

// Whether a message on a legacy topic is a part's config still in place, rather than a
// migration request or an empty (cleared) payload.
bool isLegacyConfig(QByteArrayView payload);

// An entity id's object part as Home Assistant makes one from `text`: lower case letters,
// digits and single underscores, none at either end.
QString entityObjectId(const QString &text);

// Every retained topic the bridge publishes for a board, discovery first: what clearing the
// board from the broker empties.
QStringList retainedTopics(const TopicNames &names);

} // namespace varnok
