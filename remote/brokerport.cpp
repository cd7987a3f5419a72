#include "brokerport.h"

#include "brokerboards.h"
#include "messagetext.h"
#include "protocol.h"

#include <utility>

namespace varnok {
namespace {

using namespace std::chrono_literals;

constexpr auto OfflineGrace = 100ms;

} // namespace

BrokerPort::BrokerPort(BrokerBoards &boards, QObject *parent)
    : QObject(parent)
    , m_boards(boards)
{
    m_names.prefix = boards.topicPrefix();
    connect(&boards.client(), &MqttClient::messageReceived, this,
            [this](const QByteArray &topic, const QByteArray &payload, bool) {
                received(topic, payload);
            });
    connect(&boards.client(), &MqttClient::publishAnswered, this, &BrokerPort::answered);
    connect(&boards, &BrokerBoards::availabilityChanged, this, &BrokerPort::availabilityChanged);
    // A broker that shuts down sends the bridge's will just before it ends the connection:
    // the board's "offline" waits a moment, so that one loss is one message.
    m_offlineGrace.setSingleShot(true);
    m_offlineGrace.setTimerType(Qt::PreciseTimer);
    m_offlineGrace.setInterval(OfflineGrace);
    connect(&m_offlineGrace, &QTimer::timeout, this, [this] {
        if (PortOpen() && !m_boards.isOnline(m_names.id)) {
            lose(QStringLiteral("its bridge reports the board offline"));
        }
    });
    // One loss, one message: the open board's closing tells the broker's failure with it.
    connect(&boards, &BrokerBoards::failed, this, [this](const Error &error) {
        if (PortOpen()) {
            loseBroker();
        } else {
            emit brokerFailed(error);
        }
    });
    // Subscriptions end with a connection; the open board's are asked for again. Message ids
    // start afresh with each connection, and a lost one's sets are never answered.
    connect(&boards.client(), &MqttClient::connected, this, [this] {
        m_unanswered.clear();
        if (PortOpen()) {
            subscribe(true);
        }
    });
}

BrokerPort::~BrokerPort() = default;

QString BrokerPort::named(const QString &id) const
{
    return QStringLiteral("Board %1 on %2").arg(id, m_boards.host());
}

qsizetype BrokerPort::boardCount() const
{
    return m_boards.ids().size();
}

QString BrokerPort::description() const
{
    return PortOpen() ? named(m_names.id) : QString();
}

Failure BrokerPort::setCommPort(qint16 number)
{
    if (PortOpen()) {
        return Error{ErrorNumber::PortAlreadyOpen,
                     QStringLiteral("%1 is open: close it before choosing another port.")
                         .arg(description())};
    }
    m_commPort = number;
    return {};
}

Failure BrokerPort::setPortOpen(bool open)
{
    if (!open) {
        m_offlineGrace.stop();
        if (PortOpen()) {
            subscribe(false);
            m_names.id.clear();
        }
        return {};
    }
    if (PortOpen()) {
        return Error{ErrorNumber::PortAlreadyOpen,
                     QStringLiteral("%1 is open already.").arg(description())};
    }
    const QStringList ids = m_boards.ids();
    if (m_commPort < 1 || m_commPort > ids.size()) {
        return Error{ErrorNumber::PortNumberRefused,
                     QStringLiteral("There is no board %1 on the broker %2.")
                         .arg(m_commPort)
                         .arg(m_boards.host())};
    }
    const QString id = ids[m_commPort - 1];
    if (!m_boards.client().isConnected()) {
        return Error{ErrorNumber::BrokerFailed,
                     QStringLiteral("%1 cannot be reached: %2.").arg(named(id), m_boards.problem())};
    }
    if (!m_boards.isOnline(id)) {
        // The broker says "offline" for a bridge that stopped answering as the bridge says it
        // for a board it does not have: the two cannot be told apart.
        return Error{ErrorNumber::DeviceMissing,
                     QStringLiteral("%1 is offline: its bridge (varnok-mqtt) is not running or "
                                    "not answering, or does not have the board.")
                         .arg(named(id))};
    }
    m_names.id = id;
    m_command.clear();
    m_received.clear();
    subscribe(true);
    return {};
}

void BrokerPort::subscribe(bool on)
{
    const QStringList filters{m_names.base() + QStringLiteral("/relay/+/state"),
                              m_names.inputs()};
    for (const QString &filter : filters) {
        if (on) {
            m_boards.client().subscribe(filter);
        } else {
            m_boards.client().unsubscribe(filter);
        }
    }
}

// The characters of one command are gathered up to its carriage return, and the command goes
// out as one set; anything else the panel might write has no set to become.
Failure BrokerPort::setOutput(QStringView text)
{
    if (!PortOpen()) {
        return Error{ErrorNumber::PortNotOpen, QStringLiteral("The port is not open.")};
    }
    for (const QChar c : text) {
        if (c != QChar(CarriageReturn)) {
            m_command += c;
            continue;
        }
        const QString command = std::exchange(m_command, QString());
        if (!m_boards.client().isConnected()) {
            return Error{ErrorNumber::WriteFailed,
                         QStringLiteral("%1 cannot be reached: %2.")
                             .arg(description(), m_boards.problem())};
        }
        for (int k = 0; k < OutputCount; ++k) {
            for (const OutputAction action : {OutputAction::On, OutputAction::Off}) {
                const OutputCommand wire = outputCommand(k, action);
                if (command == QLatin1StringView(wire.data(), 3)) {
                    publishSet(k, action == OutputAction::On ? OnPayload : OffPayload);
                }
            }
        }
    }
    return {};
}

void BrokerPort::publishSet(int outputIndex, QByteArrayView payload)
{
    const QString topic = m_names.relaySet(outputIndex);
    const int id = m_boards.client().publish(topic, payload, MqttClient::Retain::No);
    if (id >= 0) {
        m_unanswered.insert(id, QStringLiteral("%1 for relay %2 of board %3 (%4)")
                                    .arg(quotedForMessage(QString::fromUtf8(payload.toByteArray())))
                                    .arg(outputIndex + 1)
                                    .arg(m_names.id, topic));
    }
}

// Told whether or not the board is still open: it names its board, and says what did not happen.
void BrokerPort::answered(int messageId, int reasonCode)
{
    const QString set = m_unanswered.take(messageId);
    if (isBrokerRefusal(reasonCode) && !set.isEmpty()) {
        emit refused({ErrorNumber::SetRefused,
                      brokerRefusal(m_boards.client().brokerName(), set, reasonCode) +
                          QStringLiteral(" Nothing was switched.")});
    }
}

QString BrokerPort::Input()
{
    return std::exchange(m_received, QString());
}

void BrokerPort::received(const QByteArray &topic, const QByteArray &payload)
{
    if (!PortOpen()) {
        return;
    }
    const std::optional<bool> on = payload == OnPayload    ? std::optional(true)
                                   : payload == OffPayload ? std::optional(false)
                                                           : std::nullopt;
    for (int k = 0; k < OutputCount; ++k) {
        if (on && topic == m_names.relayState(k).toUtf8()) {
            emit relayState(k, *on);
            return;
        }
    }
    // One message is one status line: the board's line is made of it whole, never of parts of
    // two.
    if (topic == m_names.inputs().toUtf8()) {
        if (const std::optional<InputStates> reading = parseInputsPayload(payload)) {
            QString line(1, u'I');
            for (const bool active : *reading) {
                line += active ? u'A' : u'D';
            }
            m_received += line + QChar(CarriageReturn);
            m_commEvent = CommEvents::comEvReceive;
            emit OnComm();
        }
    }
}

void BrokerPort::availabilityChanged(const QString &id, bool online)
{
    if (PortOpen() && id == m_names.id && !online && !m_offlineGrace.isActive()) {
        m_offlineGrace.start();
    }
}

void BrokerPort::loseBroker()
{
    // libmosquitto's words for a connection that simply ended say nothing more.
    const QString problem = m_boards.problem();
    const bool plain = problem.compare(u"the connection was lost", Qt::CaseInsensitive) == 0;
    const QString name = description();
    m_offlineGrace.stop();
    subscribe(false);
    m_names.id.clear();
    emit lost({ErrorNumber::BrokerFailed,
               QStringLiteral("%1 was closed: the connection to the broker %2 was lost%3. The "
                              "panel keeps trying to reach the broker; open the board again "
                              "once it is back.")
                   .arg(name, m_boards.client().brokerName(),
                        plain ? QString() : QStringLiteral(" (%1)").arg(problem))});
}

void BrokerPort::lose(const QString &why)
{
    if (!PortOpen()) {
        return;
    }
    const QString name = description();
    subscribe(false);
    m_names.id.clear();
    emit lost({ErrorNumber::DeviceLost,
               QStringLiteral("%1 went away: %2. The port was closed.").arg(name, why)});
}

} // namespace varnok
