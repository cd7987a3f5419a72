#pragma once

#include "invocation.h"
#include "mqttclient.h"
#include "topics.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace varnok::ctl {

// varnok-ctl's side of the broker: one connection, made afresh for a command, with the
// subscriptions the command reads. Each is made with the retain flag cleared on what comes
// live, so what the broker kept (the old state) is told from the bridge's news. Once the
// broker has handed over what it keeps for them, `ready` says so: a last subscription to the
// first filter again, which hands over nothing, is answered after all of that. Any failure is
// said once, with its exit status; nothing is tried again.
class BrokerLink : public QObject
{
    Q_OBJECT

public:
    BrokerLink(const BrokerTarget &target, std::optional<QByteArray> password,
               QObject *parent = nullptr);

    // Connects and subscribes to `filters`; false, with the reason said, when the client cannot
    // be made (an unreadable CA file).
    bool start(const QStringList &filters);
    // A command at QoS 1, not retained; the broker's refusal ends the link with NotAllowed.
    void publish(const QString &topic, QByteArrayView payload);
    const TopicNames &names() const { return m_names; }
    // "127.0.0.1:1883", as messages name the broker.
    QString brokerName() const;

signals:
    void ready();
    void received(const QByteArray &topic, const QByteArray &payload, bool retained);
    // The broker cannot be used, or refused something; `message` says what, in sentences.
    void failed(int exitCode, const QString &message);

private:
    void connected();
    void news(const BrokerNews &news);
    void subscribeAnswered(int messageId, int reasonCode);
    void publishAnswered(int messageId, int reasonCode);
    void fail(int exitCode, const QString &message);

    BrokerConnection m_connection;
    TopicNames m_names;
    std::unique_ptr<MqttClient> m_client;
    QStringList m_filters;
    QHash<int, QString> m_pending; // message id: what it was for, as messages name it
    int m_marker = -1;
    bool m_failed = false;
};

} // namespace varnok::ctl
