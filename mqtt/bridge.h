#pragma once

#include "boardsetup.h"
#include "commandqueue.h"
#include "loglimiter.h"
#include "mqttclient.h"
#include "relaycontrol.h"
#include "topics.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <array>
#include <optional>

namespace varnok {

// Joins the board to the broker. Relay states are what this bridge last commanded, unknown
// until its first command, since the board does not report its relays; input states are
// what the board's status lines said since the port was last opened. What is unknown is
// published as "None", which Home Assistant shows as unknown.
//
// On every connection to the broker it publishes the availability and every state, subscribes
// to the relays' set topics and Home Assistant's status, and announces the board to Home
// Assistant with its device config a moment later: long enough for the broker to hand over any
// per-part configs an earlier version left, which are migrated first. When Home Assistant says
// it is online again, the config, availability and states follow after a short random pause,
// as Home Assistant asks, so that devices do not all answer at once.
//
// Relay commands pass through the relays' control (relaycontrol.h), which adds pulses, auto-off
// times and interlocks from the board's setup.
//
// Commands that cannot be read, and retained ones (a retained command would switch the relay
// again at every reconnect), are ignored with a log line, at most ten lines in ten seconds.
// While the board takes no characters, availability says "offline".
class Bridge : public QObject
{
    Q_OBJECT

public:
    // `limitWindow`: the window of the log's rate limit.
    Bridge(TopicNames names, MqttClient &client, CommandQueue &board, const BoardSetup &setup,
           std::chrono::seconds limitWindow, QObject *parent = nullptr);

    void start();
    // Switches off what a pulse or an auto-off would switch off later and waits (a moment at
    // most) for the commands to go out and their states to be published; then publishes
    // "offline", disconnects, and emits `finished`.
    void stop();

signals:
    void finished();
    void logged(const QString &line);

private:
    void connected();
    void announce();
    void publishStates();
    void handleMessage(const QByteArray &topic, const QByteArray &payload, bool retained);
    void handleCommand(const QByteArray &topic, const QByteArray &payload, bool retained);
    void handlePulse(const QByteArray &topic, const QByteArray &payload, bool retained);
    void homeAssistantStatus(const QByteArray &payload, bool retained);
    void boardOpened();
    void boardClosed();
    void showInputs(const InputStates &inputs);
    void showRelay(int outputIndex, OutputAction action);
    void logLimited(const QString &line);

    TopicNames m_names;
    QStringList m_statusTopics;
    QStringList m_legacyTopics;
    MqttClient &m_client;
    CommandQueue &m_board;
    RelayControl m_relayControl;
    std::array<std::optional<bool>, OutputCount> m_relays;
    std::array<std::optional<bool>, InputCount> m_inputs;
    LimitedLog m_log;
    QTimer m_announce;
    // Old per-part configs seen since the last announcement, to migrate with the next.
    QStringList m_legacyFound;
    bool m_statesWithAnnouncement = false;
    bool m_stopping = false;
};

} // namespace varnok
