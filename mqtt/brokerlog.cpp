#include "brokerlog.h"

namespace varnok {

BrokerLog::BrokerLog(const MqttClient &client, std::chrono::seconds limitWindow, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_log(limitWindow)
{
    connect(&m_client, &MqttClient::news, this,
            [this](const BrokerNews &news) { m_log.write(line(news)); });
    connect(&m_log, &LimitedLog::logged, this, &BrokerLog::logged);
}

QString BrokerLog::line(const BrokerNews &news) const
{
    const QString broker = m_client.brokerName();
    const QString retrying = QStringLiteral("Broker %1: %2 Trying again, less and less often.");
    switch (news.kind) {
    case BrokerNews::Kind::Connected:
        return QStringLiteral("Connected to broker %1.").arg(broker);
    case BrokerNews::Kind::FellBackToMqtt311:
        return QStringLiteral("Broker %1 does not speak MQTT 5; speaking MQTT 3.1.1 to it. A "
                              "retained set it forwards live arrives without its retain flag "
                              "then, and is carried out; one it keeps is still ignored at each "
                              "connection.")
            .arg(broker);
    case BrokerNews::Kind::AttemptFailed:
        return retrying.arg(broker, news.problem);
    case BrokerNews::Kind::Lost:
        return QStringLiteral("Lost broker %1: %2").arg(broker, news.problem);
    case BrokerNews::Kind::TakenOver: {
        const QString problem =
            QStringLiteral("another client is connected with the same client id %1: the broker "
                           "ends this connection whenever the other one connects (session taken "
                           "over). Is a second bridge running for this board? Give each bridge "
                           "its own --id or --client-id.")
                .arg(m_client.clientId());
        return news.lost ? QStringLiteral("Lost broker %1: %2").arg(broker, problem)
                         : retrying.arg(broker, problem);
    }
    case BrokerNews::Kind::NoLongerTakenOver:
        return QStringLiteral("Connected to broker %1 for %2 s now: no other client takes the "
                              "client id %3 any more.")
            .arg(broker)
            .arg(ReconnectPolicy::SettlePatience.count())
            .arg(m_client.clientId());
    case BrokerNews::Kind::PublishFailed:
        return QStringLiteral("Could not publish on %1: %2").arg(news.topic, news.problem);
    case BrokerNews::Kind::SubscribeFailed:
        return QStringLiteral("Could not subscribe to %1: %2").arg(news.topic, news.problem);
    case BrokerNews::Kind::UnsubscribeFailed:
        return QStringLiteral("Could not unsubscribe from %1: %2").arg(news.topic, news.problem);
    case BrokerNews::Kind::LastMessageUnconfirmed:
        return QStringLiteral("The broker did not confirm the last message in time.");
    }
    return {};
}

} // namespace varnok
