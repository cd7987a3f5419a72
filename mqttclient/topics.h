#pragma once

#include "duration.h"
#include "protocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace varnok {

inline constexpr QByteArrayView OnlinePayload = "online";
inline constexpr QByteArrayView OfflinePayload = "offline";
inline constexpr QByteArrayView OnPayload = "ON";
inline constexpr QByteArrayView OffPayload = "OFF";
// What Home Assistant reads as "unknown" on a state topic; it drops an empty payload.
inline constexpr QByteArrayView UnknownPayload = "None";

// The topics of one board: <prefix>/<id>/... for its states and commands, and under Home
// Assistant's discovery prefix the board's device config and Home Assistant's own status.
// Relays and inputs are numbered 1 to 4 in topics, as on the board; the functions take the
// index 0 to 3.
struct TopicNames
{
    QString prefix;
    QString id;
    QString discoveryPrefix;

    QString base() const;
    QString availability() const;
    QString relaySet(int outputIndex) const;
    QString relayState(int outputIndex) const;
    // A pulse: the relay on for the duration the payload gives, then off.
    QString relayPulse(int outputIndex) const;
    QString inputState(int inputIndex) const;
    // All four inputs of one status line in one message, so that a reader never sees a
    // combination the board did not send.
    QString inputs() const;
    // The subscription for commands: the set topics of every relay.
    QString relaySetFilter() const;
    QString relayPulseFilter() const;
    // Where Home Assistant announces itself, "online" after it has started (its birth
    // message): <discovery prefix>/status, and homeassistant/status, where Home Assistant
    // keeps it unless told otherwise, whatever its discovery prefix.
    QStringList homeAssistantStatus() const;
    // The one retained config that makes the board a device in Home Assistant.
    QString deviceDiscovery() const;
};

// "ON" or "OFF", or "None" while the state is unknown.
QByteArray statePayload(std::optional<bool> on);

// The inputs topic's payload: "ON,OFF,OFF,ON", inputs 1 to 4, or "None" while unknown.
QByteArray inputsPayload(const std::optional<InputStates> &inputs);
// Reads it back; nothing for "None" or anything else.
std::optional<InputStates> parseInputsPayload(QByteArrayView payload);

struct RelayCommand
{
    int outputIndex;
    OutputAction action;

    bool operator==(const RelayCommand &) const = default;
};

// "relay 2 ON": a command as the log names it.
QString commandName(const RelayCommand &command);

// Reads a message from the relay set filter. Only a relay level of exactly "1" to "4" and a
// payload of ON or OFF in any case make a command; anything else is refused with a line for
// the log that quotes what came, cut short and with control characters escaped.
std::variant<RelayCommand, QString> parseRelayCommand(const TopicNames &names, QByteArrayView topic,
                                                      QByteArrayView payload);

struct RelayPulse
{
    int outputIndex;
    Milliseconds duration;

    bool operator==(const RelayPulse &) const = default;
};

// "relay 2 pulse 500 ms": a pulse as the log names it.
QString pulseName(const RelayPulse &pulse);

// Whether `topic` is under some relay's pulse topic (relay/<anything>/pulse).
bool isPulseTopic(const TopicNames &names, QByteArrayView topic);

// Reads a message from the relay pulse filter: a relay level of exactly "1" to "4" and a payload
// that parseDuration reads, in the words of `varnok-ctl pulse`. Anything else is refused with a
// line for the log.
std::variant<RelayPulse, QString> parseRelayPulse(const TopicNames &names, QByteArrayView topic,
                                                  QByteArrayView payload);

// A board id usable in every topic and in Home Assistant's ids: letters, digits, '_' and '-'.
// An empty result means the text holds none of them.
QString idFromSerialNumber(const QString &serial);

// Why `id` cannot name a board in topics; empty when it can.
QString idProblem(const QString &id);

// Why `prefix` cannot start topics (empty, a wildcard, an empty level); empty when it can.
QString prefixProblem(const QString &prefix);

} // namespace varnok
