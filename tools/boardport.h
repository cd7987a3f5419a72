#pragma once

#include "commandsender.h"
#include "error.h"
#include "mscomm.h"
#include "portchoice.h"
#include "protocol.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>

namespace varnok {

// The board's port as varnok-ctl and varnok-mqtt use it: the panel's serial port with its line
// settings, lock files and messages, opened by the user's port choice, read as bytes, and
// written one whole command at a time through the panel's sender, one character per write.
// A write waits for a line that takes nothing up to the stall bound, unless told otherwise. What is read and how it is
// cut into lines is each program's own rule; this port only hands on what arrives.
class BoardPort : public QObject
{
    Q_OBJECT

public:
    explicit BoardPort(QObject *parent = nullptr);

    // A number through the panel's port map, with the demo board on 0; a path as it is.
    Failure open(const PortChoice &choice);
    // Closes at once if the line has taken what was written; see MSComm::setPortOpen.
    Failure close() { return m_comm.setPortOpen(false); }
    bool isOpen() const { return m_comm.PortOpen(); }
    // The device the open port is on, e.g. /dev/ttyUSB0; empty while closed.
    QString device() const { return m_comm.device(); }
    // How messages name the open port, e.g. "Port 2 (/dev/ttyUSB0)"; empty while closed.
    QString description() const { return m_comm.description(); }
    // Drops what arrived before and was not read, as lines older than the opening.
    void discardInput() { m_comm.discardInput(); }

    // One full command for relay index 0 to 3, with `pause` between its characters.
    Failure send(int outputIndex, OutputAction action, const Pause &pause = commandPause);
    // The command from its character `taken` on; see sendOutputCommandFrom.
    Failure sendFrom(int outputIndex, OutputAction action, std::size_t &taken,
                     const Pause &pause = commandPause);
    // Waits until the line has taken everything written (MSComm::drain).
    Failure drain() { return m_comm.drain(); }
    // See MSComm: how long a write waits for a line that takes nothing, what has not left yet,
    // and the wait for the transmitter's last character.
    void setWriteWait(std::chrono::milliseconds wait) { m_comm.setWriteWait(wait); }
    qint64 unsent() const { return m_comm.unsent(); }
    Failure waitForTransmitter() { return m_comm.waitForTransmitter(); }

signals:
    // Bytes from the board, in arrival order, as they came.
    void received(const QByteArray &bytes);
    // The device went away while open; the port is closed.
    void lost(const varnok::Error &error);
    // See MSComm::unlocked.
    void unlocked(const QString &message);

private:
    void readReceived();

    MSComm m_comm;
};

} // namespace varnok
