#pragma once

#include "mqttclient.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace varnok {

// Tells when the broker has handed over the retained messages of the subscriptions made so
// far: a token published on a topic of the bridge's own, subscribed to after the others, comes
// back behind them. The MQTT specifications (3.1.1 and 5.0) promise order only among the
// messages of one topic from one client, and let a broker send retained messages before or
// after its SUBACK. Mosquitto queues a subscription's retained messages for the client while it
// handles the SUBSCRIBE, before it reads the client's next packet, so the token, at the QoS of
// the subscriptions, comes after them. Aedes streams them after its SUBACK, and the token may
// overtake some; a broker whose access rules refuse the topic never sends the token back. So
// the wait ends after `fallBack` at the latest.
class RetainedSync : public QObject
{
    Q_OBJECT

public:
    RetainedSync(QString topic, MqttClient &client, std::chrono::milliseconds fallBack,
                 QObject *parent = nullptr);

    // Subscribes to the topic and sends a new token; on a new connection, after the other
    // subscriptions.
    void begin();
    void cancel();
    bool isWaiting() const { return m_fallBack.isActive(); }
    // Whether the message was on the sync's topic: its own, to be handled nowhere else.
    bool take(const QByteArray &topic, const QByteArray &payload);

signals:
    // The wait is over. `confirmed`: the token came back; else the fall-back ended it.
    void done(bool confirmed);

private:
    QString m_topic;
    MqttClient &m_client;
    QTimer m_fallBack;
    QByteArray m_token;
    quint64 m_rounds = 0;
};

} // namespace varnok
