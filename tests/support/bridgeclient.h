#pragma once

#include "brokeroptions.h"
#include "mqttclient.h"
#include "mqtttest.h"
#include "topics.h"

#include <QtGlobal>

#include <memory>

namespace varnok::testing::mqtt {

// The broker connection of a bridge run in the test's process, made as varnok-mqtt makes its
// own: to the test's broker on 127.0.0.1, with "offline" on the board's availability as its
// will. Nothing, with a warning, when the client cannot be made.
inline std::unique_ptr<MqttClient> bridgeClient(const TestBroker &broker, const TopicNames &names,
                                                const QString &clientId)
{
    BrokerOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = broker.port();
    const BrokerConnection connection = brokerConnection(
        options, clientId, std::nullopt,
        LastWill{names.availability(), OfflinePayload.toByteArray()});
    QString problem;
    std::unique_ptr<MqttClient> client = MqttClient::create(connection, &problem);
    if (!client) {
        qWarning("%s", qPrintable(problem));
    }
    return client;
}

} // namespace varnok::testing::mqtt
