#include "bridge.h"

#include "discovery.h"
#include "pulsecommand.h"

#include <QRandomGenerator>

namespace varnok {
namespace {

using namespace std::chrono_literals;

constexpr auto FinishPatience = 2s;
// A broker hands over retained messages right after a subscription; this is ample for that.
constexpr auto SettleTime = 1s;
// Home Assistant's birth message reaches every device at once.
constexpr int ShortestBirthPause = 500; // ms
constexpr int LongestBirthPause = 3000;

} // namespace

Bridge::Bridge(TopicNames names, MqttClient &client, CommandQueue &board, const BoardSetup &setup,
               std::chrono::seconds limitWindow, QObject *parent)
    : QObject(parent)
    , m_names(std::move(names))
    , m_statusTopics(m_names.homeAssistantStatus())
    , m_legacyTopics(legacyDiscoveryTopics(m_names))
    , m_client(client)
    , m_board(board)
    , m_relayControl(board, setup)
    , m_log(limitWindow)
{
    connect(&m_client, &MqttClient::connected, this, &Bridge::connected);
    connect(&m_client, &MqttClient::messageReceived, this, &Bridge::handleMessage);
    connect(&m_client, &MqttClient::finished, this, &Bridge::finished);
    connect(&m_board, &CommandQueue::opened, this, &Bridge::boardOpened);
    connect(&m_board, &CommandQueue::closed, this, &Bridge::boardClosed);
    connect(&m_board, &CommandQueue::inputsReceived, this, &Bridge::showInputs);
    connect(&m_board, &CommandQueue::commandSent, this, &Bridge::showRelay);
    connect(&m_board, &CommandQueue::stalled, this,
            [this] { m_client.publish(m_names.availability(), OfflinePayload); });
    connect(&m_board, &CommandQueue::resumed, this,
            [this] { m_client.publish(m_names.availability(), OnlinePayload); });
    connect(&m_log, &LimitedLog::logged, this, &Bridge::logged);
    connect(&m_relayControl, &RelayControl::logged, this, &Bridge::logLimited);
    connect(&m_relayControl, &RelayControl::settled, this, [this] {
        m_client.finish(m_names.availability(), OfflinePayload, FinishPatience);
    });
    m_announce.setSingleShot(true);
    connect(&m_announce, &QTimer::timeout, this, &Bridge::announce);
}

void Bridge::start()
{
    m_board.start();
    m_client.start();
}

void Bridge::stop()
{
    if (m_stopping) {
        return;
    }
    m_stopping = true;
    m_announce.stop();
    m_relayControl.stop();
}

void Bridge::connected()
{
    m_client.subscribe(m_names.relaySetFilter());
    m_client.subscribe(m_names.relayPulseFilter());
    for (const QString &topic : m_statusTopics + m_legacyTopics) {
        m_client.subscribe(topic);
    }
    publishStates();
    m_legacyFound.clear();
    m_statesWithAnnouncement = false;
    m_announce.start(SettleTime);
}

// Home Assistant's migration from per-part configs: each old config is told to hand over,
// the device config takes the parts with their unique ids, so their entity ids and history
// stay, and the old topics are cleared, so that nothing makes a second device.
void Bridge::announce()
{
    if (m_stopping || !m_client.isConnected()) {
        return;
    }
    const QStringList legacy = std::exchange(m_legacyFound, {});
    for (const QString &topic : legacy) {
        m_client.publish(topic, MigrateDiscoveryPayload);
    }
    const DiscoveryMessage device = deviceDiscovery(m_names, QStringLiteral(VARNOK_VERSION));
    m_client.publish(device.topic, device.payload);
    for (const QString &topic : legacy) {
        m_client.publish(topic, {});
    }
    if (!legacy.isEmpty()) {
        emit logged(QStringLiteral("Moved %1 Home Assistant entities from their own config "
                                   "topics to the device config %2; the old topics are "
                                   "cleared.")
                        .arg(legacy.size())
                        .arg(device.topic));
    }
    if (std::exchange(m_statesWithAnnouncement, false)) {
        publishStates();
    }
}

void Bridge::publishStates()
{
    m_client.publish(m_names.availability(),
                     m_board.isAvailable() ? OnlinePayload : OfflinePayload);
    for (int k = 0; k < OutputCount; ++k) {
        m_client.publish(m_names.relayState(k), statePayload(m_relays[k]));
    }
    for (int i = 0; i < InputCount; ++i) {
        m_client.publish(m_names.inputState(i), statePayload(m_inputs[i]));
    }
}

void Bridge::handleMessage(const QByteArray &topic, const QByteArray &payload, bool retained)
{
    if (m_stopping) {
        return;
    }
    const QString name = QString::fromUtf8(topic);
    if (m_statusTopics.contains(name)) {
        homeAssistantStatus(payload, retained);
    } else if (m_legacyTopics.contains(name)) {
        // Only what the broker kept counts: this bridge's own migration passes by live.
        if (retained && isLegacyConfig(payload) && !m_legacyFound.contains(name)) {
            m_legacyFound << name;
            if (!m_announce.isActive()) {
                m_announce.start(SettleTime);
            }
        }
    } else if (isPulseTopic(m_names, topic)) {
        handlePulse(topic, payload, retained);
    } else {
        handleCommand(topic, payload, retained);
    }
}

void Bridge::handleCommand(const QByteArray &topic, const QByteArray &payload, bool retained)
{
    const auto parsed = parseRelayCommand(m_names, topic, payload);
    if (const auto *problem = std::get_if<QString>(&parsed)) {
        logLimited(*problem);
        return;
    }
    const RelayCommand command = std::get<RelayCommand>(parsed);
    if (retained) {
        logLimited(QStringLiteral("Ignored a retained command, %1: commands count only as "
                                  "they are sent, so publish them without the retain flag.")
                       .arg(commandName(command)));
        return;
    }
    switch (m_relayControl.set(command.outputIndex, command.action)) {
    case CommandQueue::Queued::Yes:
    case CommandQueue::Queued::Replaced:
        return;
    case CommandQueue::Queued::Closed:
        logLimited(QStringLiteral("Dropped %1: the board is offline.").arg(commandName(command)));
        return;
    }
}

void Bridge::handlePulse(const QByteArray &topic, const QByteArray &payload, bool retained)
{
    const auto parsed = parseRelayPulse(m_names, topic, payload);
    if (const auto *problem = std::get_if<QString>(&parsed)) {
        logLimited(*problem);
        return;
    }
    const RelayPulse pulse = std::get<RelayPulse>(parsed);
    if (retained) {
        logLimited(QStringLiteral("Ignored a retained command, %1: commands count only as "
                                  "they are sent, so publish them without the retain flag.")
                       .arg(pulseName(pulse)));
        return;
    }
    if (m_relayControl.pulse(pulse.outputIndex, pulse.duration) == CommandQueue::Queued::Closed) {
        logLimited(QStringLiteral("Dropped %1: the board is offline.").arg(pulseName(pulse)));
    }
}

// A retained "online" is an old birth message: what it asks for went out on connecting.
void Bridge::homeAssistantStatus(const QByteArray &payload, bool retained)
{
    if (retained || payload != OnlinePayload) {
        return;
    }
    m_statesWithAnnouncement = true;
    if (m_announce.isActive()) {
        return;
    }
    const int pause = QRandomGenerator::global()->bounded(ShortestBirthPause, LongestBirthPause);
    m_announce.start(pause);
    logLimited(QStringLiteral("Home Assistant is online: announcing the board again in %1 s.")
                   .arg(double(pause) / 1000, 0, 'f', 1));
}

void Bridge::boardOpened()
{
    m_client.publish(m_names.availability(), OnlinePayload);
}

void Bridge::boardClosed()
{
    m_client.publish(m_names.availability(), OfflinePayload);
    for (int i = 0; i < InputCount; ++i) {
        m_inputs[i].reset();
        m_client.publish(m_names.inputState(i), statePayload(std::nullopt));
    }
}

void Bridge::showInputs(const InputStates &inputs)
{
    for (int i = 0; i < InputCount; ++i) {
        if (m_inputs[i] != inputs[i]) {
            m_inputs[i] = inputs[i];
            m_client.publish(m_names.inputState(i), statePayload(inputs[i]));
        }
    }
}

void Bridge::showRelay(int outputIndex, OutputAction action)
{
    m_relays[outputIndex] = action == OutputAction::On;
    m_client.publish(m_names.relayState(outputIndex), statePayload(m_relays[outputIndex]));
}

void Bridge::logLimited(const QString &line)
{
    m_log.write(line);
}

} // namespace varnok
