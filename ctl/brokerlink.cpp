#include "brokerlink.h"

#include "clientid.h"
#include "exitstatus.h"
#include "messagetext.h"
#include "programmessage.h"


#include <chrono>

namespace varnok::ctl {
namespace {

using namespace std::chrono_literals;

// A broker that takes the connection and never answers is given up on after this long.
constexpr auto ConnectPatience = 5s;

} // namespace

BrokerLink::BrokerLink(const BrokerTarget &target, std::optional<QByteArray> password,
                       QObject *parent)
    : QObject(parent)
    // Its own client id for each run, so two commands at once do not take each other over.
    , m_connection(
          brokerConnection(target.options, uniqueClientId(QStringLiteral("varnok-ctl")), password))
    , m_names{target.options.topicPrefix, target.board, {}}
{
    m_connection.connectPatience = ConnectPatience;
}

QString BrokerLink::brokerName() const
{
    return m_client ? m_client->brokerName()
                    : QStringLiteral("%1:%2").arg(m_connection.host).arg(m_connection.port);
}

bool BrokerLink::start(const QStringList &filters)
{
    m_filters = filters;
    QString problem;
    m_client = MqttClient::create(m_connection, &problem);
    if (!m_client) {
        fail(exitCode(ExitStatus::BrokerUnusable),
             QStringLiteral("Cannot use the broker %1: %2").arg(brokerName(), asSentences(problem)));
        return false;
    }
    connect(m_client.get(), &MqttClient::connected, this, &BrokerLink::connected);
    connect(m_client.get(), &MqttClient::news, this, &BrokerLink::news);
    connect(m_client.get(), &MqttClient::messageReceived, this, &BrokerLink::received);
    connect(m_client.get(), &MqttClient::subscribeAnswered, this, &BrokerLink::subscribeAnswered);
    connect(m_client.get(), &MqttClient::publishAnswered, this, &BrokerLink::publishAnswered);
    m_client->start();
    return true;
}

void BrokerLink::connected()
{
    for (const QString &filter : m_filters) {
        m_pending.insert(m_client->subscribe(filter, MqttClient::RetainFlag::Cleared),
                         QStringLiteral("a subscription to %1").arg(filter));
    }
    m_marker = m_client->subscribe(m_filters.constFirst(), MqttClient::RetainFlag::Cleared,
                                   MqttClient::SendRetained::Never);
}

void BrokerLink::publish(const QString &topic, QByteArrayView payload)
{
    const int id = m_client->publish(topic, payload, MqttClient::Retain::No);
    if (id < 0) {
        // Only a connection lost at this moment; its news says why.
        return fail(exitCode(ExitStatus::BrokerUnusable),
                    QStringLiteral("Could not publish on %1 at the broker %2.")
                        .arg(topic, brokerName()));
    }
    m_pending.insert(id, QStringLiteral("%1 on %2").arg(quotedForMessage(
                                                            QString::fromUtf8(payload.toByteArray())),
                                                        topic));
}

void BrokerLink::news(const BrokerNews &news)
{
    switch (news.kind) {
    case BrokerNews::Kind::AttemptFailed:
        return fail(exitCode(ExitStatus::BrokerUnusable),
                    QStringLiteral("Cannot connect to the broker %1: %2")
                        .arg(brokerName(), asSentences(news.problem)));
    case BrokerNews::Kind::Lost:
        return fail(exitCode(ExitStatus::BrokerUnusable),
                    QStringLiteral("Lost the connection to the broker %1: %2")
                        .arg(brokerName(), asSentences(news.problem)));
    case BrokerNews::Kind::TakenOver:
        return fail(exitCode(ExitStatus::BrokerUnusable),
                    QStringLiteral("Another client took over the connection to the broker %1 "
                                   "(client id %2).")
                        .arg(brokerName(), m_connection.clientId));
    case BrokerNews::Kind::PublishFailed:
    case BrokerNews::Kind::SubscribeFailed:
        return fail(exitCode(ExitStatus::BrokerUnusable),
                    QStringLiteral("Could not send to the broker %1 for %2: %3")
                        .arg(brokerName(), news.topic, asSentences(news.problem)));
    default:
        return;
    }
}

void BrokerLink::subscribeAnswered(int messageId, int reasonCode)
{
    if (messageId == m_marker) {
        if (!m_failed) {
            emit ready();
        }
        return;
    }
    const QString what = m_pending.take(messageId);
    if (isBrokerRefusal(reasonCode) && !what.isEmpty()) {
        fail(exitCode(ExitStatus::NotAllowed), brokerRefusal(brokerName(), what, reasonCode));
    }
}

void BrokerLink::publishAnswered(int messageId, int reasonCode)
{
    const QString what = m_pending.take(messageId);
    if (isBrokerRefusal(reasonCode) && !what.isEmpty()) {
        fail(exitCode(ExitStatus::NotAllowed),
             brokerRefusal(brokerName(), what, reasonCode) +
                 QStringLiteral(" Nothing was switched."));
    }
}

void BrokerLink::fail(int exitCode, const QString &message)
{
    if (m_failed) {
        return;
    }
    m_failed = true;
    emit failed(exitCode, message);
}

} // namespace varnok::ctl
