#pragma once

#include <QString>
#include <QStringList>

namespace varnok {

// The names udev gives a serial device beside its ttyUSB-style one: links under
// /dev/serial/by-id (adapter make and model, and its serial number if it has one) and
// /dev/serial/by-path (the socket it is plugged into). Unlike ttyUSB0 they stay the same across
// replugging, so scripts and services name a board by them.
struct StableNames
{
    QStringList byId;
    QStringList byPath;
};

// The links under `root` (normally /dev/serial) that lead to `device`, each sorted by name.
StableNames stableNamesOf(const QString &device,
                          const QString &root = QStringLiteral("/dev/serial"));

} // namespace varnok
