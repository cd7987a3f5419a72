#pragma once

#include "loglimiter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

struct mosquitto;
class QSocketNotifier;

namespace varnok {

// libmosquitto's set-up for the whole process: one lives in main(), before any client.
class MosquittoLibrary
{
public:
    MosquittoLibrary();
    ~MosquittoLibrary();
    MosquittoLibrary(const MosquittoLibrary &) = delete;
    MosquittoLibrary &operator=(const MosquittoLibrary &) = delete;
};

struct BrokerConnection
{
    QString host;
    quint16 port = 0;
    QString clientId;
    QString username;
    std::optional<QByteArray> password;
    bool tls = false;
    // Empty with TLS: the system's certificate store.
    QString cafile;
    // Retained, sent by the broker when the connection dies without a goodbye.
    QString willTopic;
    QByteArray willPayload;
    std::chrono::seconds keepAlive{30};
};

// One connection to an MQTT broker, kept up. libmosquitto's socket joins this thread's Qt event
// loop through socket notifiers, and a one-second timer runs its keep-alive, so the client
// needs no thread of its own and nothing it does waits on the network. A lost or refused
// connection is tried again after 1 s, then 2, 4, ... up to 30 s. Messages go out retained,
// and only while connected: whoever owns the client publishes its whole state again on
// `connected`.
//
// It speaks MQTT 5 and subscribes with retain-as-published, so a retained message is known for
// what it is whether the broker redelivers it or forwards it live. A broker that refuses
// MQTT 5 is spoken to in MQTT 3.1.1 from then on; it clears the retain flag of what it forwards
// live, so only redelivered retained messages are known then.
//
// Another client with the same client id makes the broker end this connection (an MQTT 5
// broker may say "session taken over"; others hang up, soon after every connection): that is
// told once, and the client keeps backing off, not taking the connection back every second,
// until a connection has held for a minute.
class MqttClient : public QObject
{
    Q_OBJECT

    struct Passkey
    {
    };

public:
    // nullptr, with the reason in `error`, when libmosquitto refuses the settings (for example
    // an unreadable CA file).
    static std::unique_ptr<MqttClient> create(const BrokerConnection &connection, QString *error);
    // Only create() can make one: it owns `handle` from here on.
    MqttClient(Passkey, const BrokerConnection &connection, mosquitto *handle);
    ~MqttClient() override;

    void start();
    bool isConnected() const { return m_connected; }
    QString brokerName() const;

    void publish(const QString &topic, QByteArrayView payload);
    void subscribe(const QString &filter);

    // Publishes a last message, waits until the broker has it or `patience` is over, then
    // disconnects and emits `finished`. No reconnecting after this.
    void finish(const QString &topic, QByteArrayView payload, std::chrono::milliseconds patience);

signals:
    void connected();
    void messageReceived(const QByteArray &topic, const QByteArray &payload, bool retained);
    void finished();
    // One line per event, for the log.
    void logged(const QString &line);

private:
    void send(const QString &topic, QByteArrayView payload, int qos);
    void attempt();
    void abandonAttempt(const QString &problem);
    bool attemptFailed();
    void retryLater(const QString &problem);
    void readReady();
    void writeReady();
    void keepAlive();
    void afterLoopCall(int result, int disconnectsBefore);
    void watchSocket();
    void dropNotifiers();
    void disconnectNow();
    void finishSoon();

    void handleConnack(int code);
    void handleDisconnect(int code);
    void fallBackToMqtt311();
    void settle();
    void handlePublished(int messageId);

    BrokerConnection m_connection;
    mosquitto *m_handle;
    int m_fd = -1;
    QSocketNotifier *m_reader = nullptr;
    QSocketNotifier *m_writer = nullptr;
    QTimer m_keepAlive;
    QTimer m_retry;
    QTimer m_patience;
    QTimer m_connectDeadline;
    QTimer m_settled;
    LimitedLog m_log;
    std::chrono::seconds m_backoff{1};
    bool m_connected = false;
    bool m_mqtt5 = true;
    // The broker refused MQTT 5 for the attempt now ending: the next one follows at once.
    bool m_retryAsMqtt311 = false;
    // Another client took this client id over, and no connection has held since.
    bool m_takenOver = false;
    // Connections in a row that the broker ended soon after accepting them.
    int m_quickDrops = 0;
    // False after an attempt is abandoned: its socket, still libmosquitto's, is not watched.
    bool m_watching = true;
    int m_disconnects = 0;
    // libmosquitto's own last error line, which says more than its error codes (TLS above all).
    QString m_libraryError;
    // The broker's refusal of the attempt now ending, if it refused it.
    QString m_refusal;
    bool m_finishing = false;
    bool m_finishedSent = false;
    int m_lastMessageId = -1;
    // The last problem told, so a broker that stays away is told once, not at every attempt.
    QString m_lastProblem;
};

} // namespace varnok
