#pragma once

#include "error.h"
#include "inputsformat.h"
#include "stablenames.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace varnok::ctl {

// What the system knows of a USB adapter; empty where it knows nothing (a built-in port).
struct PortDetails
{
    QString description;
    QString manufacturer;
    QString serialNumber;
};

// What listening on a port found (ports --probe). The demo board is never probed.
enum class ProbeFinding
{
    NotProbed,
    Board,       // a line of the board's status shape arrived
    Silent,      // opened, and nothing of that shape arrived in time
    Unavailable, // not opened (held by another program, not permitted, ...) or gone meanwhile
};

struct PortProbe
{
    ProbeFinding finding = ProbeFinding::NotProbed;
    QByteArray statusLine; // the line heard, without its carriage return
    Failure error;         // why the port is Unavailable
    QString notProbed;     // why a probe left this NotProbed port alone, as in "the demo board"
};

struct PortEntry
{
    qint16 number = 0;
    QString device; // empty for the demo board, port 0
    QString given;  // the path a --device entry was given as; it has no number
    StableNames names;
    PortDetails details;
    PortProbe probe;
};

// The demo board as port 0, then `devices` (in port-number order) numbered from 1, each with
// the links under `stableRoot` that lead to it and its details. A serial number the system does
// not give is the one the adapter reports (adapterserial.h), never words of a by-id name.
QList<PortEntry> portEntries(const QStringList &devices, const QHash<QString, PortDetails> &details,
                             const QString &stableRoot);

// The same for the ports the system lists now, numbered as the panel numbers them.
QList<PortEntry> systemPortEntries();

// The one entry of `path` (ports --probe --device): no number, the device it leads to, and what
// the system knows of that device.
PortEntry givenDeviceEntry(const QString &path);

// "0 = built-in demo board", "1 = /dev/ttyS0", then the stable names and details of a port
// indented under it, one per line; a --device entry's line is its path, "= device" where that
// leads elsewhere. A probed port says what was heard, the board's line marked "<- board"; a
// port the probe left alone says why ("not probed: ...").
QByteArray portsText(const QList<PortEntry> &entries);

// A JSON object per port, unknown details left out: with Format::Json one compact array on one
// line, with Format::JsonLines one object per line.
QByteArray portsJson(const QList<PortEntry> &entries, Format format);

} // namespace varnok::ctl
