#include "retainedsync.h"

#include <QRandomGenerator>

namespace varnok {

RetainedSync::RetainedSync(QString topic, MqttClient &client, std::chrono::milliseconds fallBack,
                           QObject *parent)
    : QObject(parent)
    , m_topic(std::move(topic))
    , m_client(client)
{
    m_fallBack.setSingleShot(true);
    m_fallBack.setInterval(fallBack);
    connect(&m_fallBack, &QTimer::timeout, this, [this] {
        m_token.clear();
        emit done(false);
    });
}

void RetainedSync::begin()
{
    // Tokens differ between connections and between bridges that share the topic by mistake,
    // so an old one still on its way ends no wait.
    m_token = QByteArray::number(++m_rounds) + '-' +
              QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    m_client.subscribe(m_topic);
    // At the QoS of the retained messages it follows, and not kept: nothing to clear later.
    m_client.publish(m_topic, m_token, MqttClient::Retain::No);
    m_fallBack.start();
}

void RetainedSync::cancel()
{
    m_fallBack.stop();
    m_token.clear();
}

bool RetainedSync::take(const QByteArray &topic, const QByteArray &payload)
{
    if (topic != m_topic.toUtf8()) {
        return false;
    }
    if (isWaiting() && !m_token.isEmpty() && payload == m_token) {
        cancel();
        emit done(true);
    }
    return true;
}

} // namespace varnok
