#pragma once

#include "boardport.h"
#include "error.h"
#include "freshlines.h"
#include "invocation.h"
#include "protocol.h"
#include "readinglines.h"

#include <QObject>
#include <QString>

namespace varnok::ctl {

// varnok-ctl's side of the board's port (boardport.h): opened afresh for each command, by number
// or by path, its status lines read by the first-line rule (freshlines.h), its relays counted
// from 1. It reads everything that arrives, so a device that goes away is noticed even by a
// command that wants no inputs.
//
// A line that is no reading (line noise, text not in the board's shape) is skipped, counted and
// said on standard error, at most once per interval (SkippedLines).
class CliLink : public QObject
{
    Q_OBJECT

public:
    explicit CliLink(PortChoice port, QObject *parent = nullptr);

    // Opens the port afresh; what the board sent before is dropped unread.
    Failure open();
    // One full command for relay 1 to 4, paced as the panel paces it.
    Failure send(int relay, OutputAction action);
    // Waits until the commands sent have left for the board (MSComm::drain); a command counts
    // as sent only then.
    Failure drain() { return m_port.drain(); }
    // How messages name the port: "Port 2 (/dev/ttyUSB0)" once opened, "Port 2" before.
    QString name() const { return m_name; }

signals:
    void inputsRead(const varnok::InputStates &inputs);
    // The device went away while open; the port is closed.
    void lost(const varnok::Error &error);

private:
    void readReceived(const QByteArray &bytes);

    PortChoice m_choice;
    BoardPort m_port;
    FreshLines m_lines;
    QString m_name;
    SkippedLines m_skipped;
};

} // namespace varnok::ctl
