#pragma once

#include "protocol.h"

#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <optional>

namespace varnok {

// How a relay appears in Home Assistant. The wire is ON/OFF for every kind.
enum class RelayKind
{
    Switch,
    Outlet, // a switch of device class outlet
    Light,
    Fan,
};

// What the bridge does with the relays when it starts or the board comes back.
enum class RelaysAtStart
{
    Unknown, // commands nothing; states are unknown until the first command
    Off,     // switches every relay off
    Restore, // commands again the states it last published, read back from the broker
};

struct RelaySetup
{
    // Empty: "Relay N".
    QString name;
    RelayKind kind = RelayKind::Switch;
    // A pulse button's length; none: no button.
    std::optional<std::chrono::milliseconds> pulse;
    // Every ON is followed by an OFF this long after it.
    std::optional<std::chrono::milliseconds> autoOff;
};

struct InputSetup
{
    // Empty: "Input N".
    QString name;
    // One of Home Assistant's binary sensor device classes; empty: none.
    QString deviceClass;
    // A normally-closed contact: the published state is the opposite of the line's.
    bool inverted = false;
};

// One board as its owner set it up: names, kinds and timings, from the board's config file.
struct BoardSetup
{
    std::array<RelaySetup, OutputCount> relays;
    std::array<InputSetup, InputCount> inputs;
    // Groups of output indexes of which at most one is on at a time.
    QList<QList<int>> interlocks;
    // Between switching a group's others off and the next one on: long enough for a motor to
    // stop before it reverses.
    std::chrono::milliseconds interlockWait{1000};
    RelaysAtStart relaysAtStart = RelaysAtStart::Unknown;
    // Without a status line for this long the board is offline; none: never.
    std::optional<std::chrono::milliseconds> statusTimeout;
    // Empty: none.
    QString suggestedArea;

    // The name given, else "Relay N" (N from 1).
    QString relayName(int outputIndex) const
    {
        const QString &name = relays.at(outputIndex).name;
        return name.isEmpty() ? QStringLiteral("Relay %1").arg(outputIndex + 1) : name;
    }
    // The name given, else "Input N".
    QString inputName(int inputIndex) const
    {
        const QString &name = inputs.at(inputIndex).name;
        return name.isEmpty() ? QStringLiteral("Input %1").arg(inputIndex + 1) : name;
    }
};

} // namespace varnok
