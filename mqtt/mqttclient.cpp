#include "mqttclient.h"

#include <QSocketNotifier>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

namespace varnok {
namespace {

using namespace std::chrono_literals;

// Commands are taken at up to QoS 1 and the last "offline" is sent with it. States go out with
// QoS 0: each is published again on every connection anyway, and a broker's PUBACK per state
// would, between the broker's Nagle algorithm and this side's delayed ACKs, hold the next
// command back by up to 40 ms.
constexpr int CommandQos = 1;
constexpr int StateQos = 0;
constexpr std::chrono::seconds MaxBackoff = 30s;
// Where Debian's ca-certificates keeps the certificates the system trusts.
constexpr char SystemCertificates[] = "/etc/ssl/certs";
// A broker that takes the TCP connection but never answers (a TLS client talking to a plain
// listener, say) is given up on after this long, and tried again like any other failure.
constexpr std::chrono::seconds ConnectPatience = 10s;

MqttClient *clientOf(void *userData)
{
    return static_cast<MqttClient *>(userData);
}

// libmosquitto reports system errors as MOSQ_ERR_ERRNO; errno then says which.
QString problemText(int code)
{
    QString text = code == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno))
                                          : QString::fromUtf8(mosquitto_strerror(code));
    if (!text.endsWith(u'.')) {
        text += u'.';
    }
    return text;
}

} // namespace

MosquittoLibrary::MosquittoLibrary()
{
    mosquitto_lib_init();
}

MosquittoLibrary::~MosquittoLibrary()
{
    mosquitto_lib_cleanup();
}

std::unique_ptr<MqttClient> MqttClient::create(const BrokerConnection &connection, QString *error)
{
    const QByteArray clientId = connection.clientId.toUtf8();
    mosquitto *handle = mosquitto_new(clientId.constData(), true, nullptr);
    if (!handle) {
        *error = QStringLiteral("cannot make an MQTT client: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    auto client = std::make_unique<MqttClient>(Passkey{}, connection, handle);

    const QByteArray user = connection.username.toUtf8();
    if (!user.isEmpty() &&
        mosquitto_username_pw_set(handle, user.constData(),
                                  connection.password ? connection.password->constData()
                                                      : nullptr) != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("the user name is not taken by libmosquitto");
        return nullptr;
    }
    if (connection.tls) {
        // The system's store is named as a directory: libmosquitto 2.0.11's own option for it
        // (MOSQ_OPT_TLS_USE_OS_CERTS) works for the first connection only.
        const QByteArray cafile = connection.cafile.toLocal8Bit();
        const int loaded = mosquitto_tls_set(
            handle, cafile.isEmpty() ? nullptr : cafile.constData(),
            cafile.isEmpty() ? SystemCertificates : nullptr, nullptr, nullptr, nullptr);
        if (loaded != MOSQ_ERR_SUCCESS) {
            *error = cafile.isEmpty()
                         ? QStringLiteral("cannot use the system's certificates in %1: %2")
                               .arg(QLatin1StringView(SystemCertificates), problemText(loaded))
                         : QStringLiteral("cannot read the CA file %1").arg(connection.cafile);
            return nullptr;
        }
        // Both are libmosquitto's defaults; they are set so that no default can change them:
        // the broker's certificate must chain to the CA and name the host connected to.
        mosquitto_tls_opts_set(handle, 1, nullptr, nullptr);
        mosquitto_tls_insecure_set(handle, false);
    }
    const QByteArray willTopic = connection.willTopic.toUtf8();
    if (!willTopic.isEmpty() &&
        mosquitto_will_set(handle, willTopic.constData(), int(connection.willPayload.size()),
                           connection.willPayload.constData(), CommandQos,
                           true) != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("the will topic %1 is not taken by libmosquitto")
                     .arg(connection.willTopic);
        return nullptr;
    }
    // A command's state and an input's change are small messages that should leave at once.
    mosquitto_int_option(handle, MOSQ_OPT_TCP_NODELAY, 1);
    return client;
}

MqttClient::MqttClient(Passkey, const BrokerConnection &connection, mosquitto *handle)
    : m_connection(connection)
    , m_handle(handle)
{
    mosquitto_user_data_set(m_handle, this);
    mosquitto_connect_callback_set(
        m_handle, [](mosquitto *, void *self, int code) { clientOf(self)->handleConnack(code); });
    mosquitto_disconnect_callback_set(m_handle, [](mosquitto *, void *self, int code) {
        clientOf(self)->handleDisconnect(code);
    });
    mosquitto_publish_callback_set(m_handle, [](mosquitto *, void *self, int messageId) {
        clientOf(self)->handlePublished(messageId);
    });
    mosquitto_message_callback_set(
        m_handle, [](mosquitto *, void *self, const mosquitto_message *message) {
            emit clientOf(self)->messageReceived(
                QByteArray(message->topic),
                QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                message->retain);
        });

    mosquitto_log_callback_set(m_handle, [](mosquitto *, void *self, int level, const char *line) {
        if (level & MOSQ_LOG_ERR) {
            clientOf(self)->m_libraryError = QString::fromUtf8(line);
        }
    });

    m_keepAlive.setInterval(1s);
    connect(&m_keepAlive, &QTimer::timeout, this, &MqttClient::keepAlive);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttClient::attempt);
    m_connectDeadline.setSingleShot(true);
    m_connectDeadline.setInterval(ConnectPatience);
    connect(&m_connectDeadline, &QTimer::timeout, this, &MqttClient::abandonAttempt);
    m_patience.setSingleShot(true);
    connect(&m_patience, &QTimer::timeout, this, [this] {
        emit logged(QStringLiteral("The broker did not confirm the last message in time."));
        finishSoon();
    });
}

MqttClient::~MqttClient()
{
    // The notifiers stop watching before libmosquitto closes the socket under them.
    dropNotifiers();
    mosquitto_destroy(m_handle);
}

QString MqttClient::brokerName() const
{
    const QString host = m_connection.host.contains(u':')
                             ? QStringLiteral("[%1]").arg(m_connection.host)
                             : m_connection.host;
    return QStringLiteral("%1:%2").arg(host).arg(m_connection.port);
}

void MqttClient::start()
{
    attempt();
}

void MqttClient::publish(const QString &topic, QByteArrayView payload)
{
    send(topic, payload, StateQos);
}

void MqttClient::send(const QString &topic, QByteArrayView payload, int qos)
{
    if (!m_connected) {
        return;
    }
    const QByteArray name = topic.toUtf8();
    const int result = mosquitto_publish(m_handle, &m_lastMessageId, name.constData(),
                                         int(payload.size()), payload.data(), qos, true);
    if (result != MOSQ_ERR_SUCCESS) {
        emit logged(QStringLiteral("Could not publish on %1: %2").arg(topic, problemText(result)));
    }
    watchSocket();
}

void MqttClient::subscribe(const QString &filter)
{
    if (!m_connected) {
        return;
    }
    const QByteArray name = filter.toUtf8();
    const int result = mosquitto_subscribe(m_handle, nullptr, name.constData(), CommandQos);
    if (result != MOSQ_ERR_SUCCESS) {
        emit logged(
            QStringLiteral("Could not subscribe to %1: %2").arg(filter, problemText(result)));
    }
    watchSocket();
}

void MqttClient::finish(const QString &topic, QByteArrayView payload,
                        std::chrono::milliseconds patience)
{
    m_finishing = true;
    m_retry.stop();
    if (!m_connected) {
        finishSoon();
        return;
    }
    send(topic, payload, CommandQos);
    m_patience.start(patience);
}

void MqttClient::attempt()
{
    m_watching = true;
    m_libraryError.clear();
    const QByteArray host = m_connection.host.toUtf8();
    // Asynchronous: the TCP connection and the TLS handshake complete through the notifiers.
    // Only the name lookup blocks.
    const int result = mosquitto_connect_async(m_handle, host.constData(), m_connection.port,
                                               int(m_connection.keepAlive.count()));
    if (result != MOSQ_ERR_SUCCESS) {
        QString problem = problemText(result);
        if (!m_libraryError.isEmpty()) {
            problem += QStringLiteral(" (%1)").arg(m_libraryError);
        }
        retryLater(problem);
        return;
    }
    m_connectDeadline.start();
    watchSocket();
}

void MqttClient::abandonAttempt()
{
    m_watching = false;
    dropNotifiers();
    m_keepAlive.stop();
    retryLater(QStringLiteral("No answer within %1 s.").arg(ConnectPatience.count()));
}

void MqttClient::retryLater(const QString &problem)
{
    if (m_finishing) {
        return;
    }
    if (problem != m_lastProblem) {
        emit logged(QStringLiteral("Broker %1: %2 Trying again, less and less often.")
                        .arg(brokerName(), problem));
        m_lastProblem = problem;
    }
    m_retry.start(m_backoff);
    m_backoff = std::min(m_backoff * 2, MaxBackoff);
}

void MqttClient::readReady()
{
    const int disconnects = m_disconnects;
    afterLoopCall(mosquitto_loop_read(m_handle, 1), disconnects);
}

void MqttClient::writeReady()
{
    const int disconnects = m_disconnects;
    afterLoopCall(mosquitto_loop_write(m_handle, 1), disconnects);
}

void MqttClient::keepAlive()
{
    const int disconnects = m_disconnects;
    afterLoopCall(mosquitto_loop_misc(m_handle), disconnects);
}

// A failed TLS handshake closes the socket without calling the disconnect callback; it is
// a disconnect all the same.
void MqttClient::afterLoopCall(int result, int disconnectsBefore)
{
    if (m_fd >= 0 && mosquitto_socket(m_handle) < 0 && m_disconnects == disconnectsBefore) {
        handleDisconnect(result);
    }
    watchSocket();
}

// libmosquitto opens a new socket for every connection and closes it on any failure, inside
// the calls above; after each call the notifiers follow the socket it has now.
void MqttClient::watchSocket()
{
    const int fd = m_watching ? mosquitto_socket(m_handle) : -1;
    if (fd != m_fd) {
        dropNotifiers();
        m_fd = fd;
        if (fd >= 0) {
            m_reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(m_reader, &QSocketNotifier::activated, this, &MqttClient::readReady);
            m_writer = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            connect(m_writer, &QSocketNotifier::activated, this, &MqttClient::writeReady);
            m_keepAlive.start();
        } else {
            m_keepAlive.stop();
        }
    }
    if (m_writer) {
        m_writer->setEnabled(mosquitto_want_write(m_handle));
    }
}

void MqttClient::dropNotifiers()
{
    // Disabled at once, so the closed descriptor is never watched; deleted later, as this may
    // run inside one of their own signals.
    for (QSocketNotifier *notifier : {m_reader, m_writer}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_reader = nullptr;
    m_writer = nullptr;
    m_fd = -1;
}

void MqttClient::disconnectNow()
{
    mosquitto_disconnect(m_handle);
    watchSocket();
}

void MqttClient::finishSoon()
{
    if (m_finishedSent) {
        return;
    }
    m_finishedSent = true;
    m_patience.stop();
    QMetaObject::invokeMethod(this, &MqttClient::finished, Qt::QueuedConnection);
}

void MqttClient::handleConnack(int code)
{
    if (code != 0) {
        // The broker closes the connection after a refusal; the disconnect then retries.
        m_libraryError = QString::fromUtf8(mosquitto_connack_string(code));
        return;
    }
    m_connectDeadline.stop();
    m_connected = true;
    m_backoff = 1s;
    m_lastProblem.clear();
    emit logged(QStringLiteral("Connected to broker %1.").arg(brokerName()));
    emit connected();
}

void MqttClient::handleDisconnect(int code)
{
    ++m_disconnects;
    m_connectDeadline.stop();
    const bool wasConnected = m_connected;
    m_connected = false;
    if (m_finishing) {
        finishSoon();
        return;
    }
    QString problem = problemText(code);
    if (!m_libraryError.isEmpty()) {
        problem += QStringLiteral(" (%1)").arg(m_libraryError);
        m_libraryError.clear();
    }
    if (wasConnected) {
        emit logged(QStringLiteral("Lost broker %1: %2").arg(brokerName(), problem));
        m_lastProblem = problem;
        emit connectionLost();
    }
    retryLater(problem);
}

void MqttClient::handlePublished(int messageId)
{
    if (m_finishing && messageId == m_lastMessageId) {
        // Called from inside libmosquitto; the goodbye goes out once it has returned.
        QMetaObject::invokeMethod(this, &MqttClient::disconnectNow, Qt::QueuedConnection);
    }
}

} // namespace varnok
