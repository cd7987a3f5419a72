#include "removal.h"

#include "discovery.h"
#include "options.h"

namespace varnok {
namespace {

using namespace std::chrono_literals;

constexpr auto ConfirmPatience = 5s;

} // namespace

Removal::Removal(TopicNames names, MqttClient &client, std::chrono::seconds patience,
                 QObject *parent)
    : QObject(parent)
    , m_names(std::move(names))
    , m_client(client)
    , m_patience(patience)
{
    connect(&m_client, &MqttClient::connected, this, &Removal::clear);
    connect(&m_client, &MqttClient::finished, this, &Removal::done);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &Removal::giveUp);
}

void Removal::start()
{
    m_deadline.start(m_patience);
    m_client.start();
}

void Removal::clear()
{
    if (m_cleared || m_gaveUp) {
        return;
    }
    m_cleared = true;
    m_deadline.stop();
    QStringList topics = retainedTopics(m_names);
    const QString last = topics.takeLast();
    for (const QString &topic : topics) {
        m_client.publish(topic, {});
    }
    m_client.finish(last, {}, ConfirmPatience);
}

void Removal::giveUp()
{
    m_gaveUp = true;
    emit logged(QStringLiteral("Could not reach the broker %1 within %2 s; nothing was cleared.")
                    .arg(m_client.brokerName())
                    .arg(m_patience.count()));
    m_client.finish({}, {}, ConfirmPatience);
}

void Removal::done()
{
    if (m_cleared) {
        emit logged(QStringLiteral("Cleared what the broker %1 kept for board %2 (its device "
                                   "config, states and availability); Home Assistant removes "
                                   "the device.")
                        .arg(m_client.brokerName(), m_names.id));
    }
    emit finished(m_cleared ? ExitStopped : ExitCannotStart);
}

} // namespace varnok
