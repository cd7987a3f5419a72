#pragma once

#include <QString>
#include <QStringList>

namespace varnok {

// The names udev gives a serial device beside its ttyUSB-style one: links under
// /dev/serial/by-id (adapter make and serial number) and /dev/serial/by-path (the socket it is
// plugged into). Unlike ttyUSB0 they stay the same across replugging, so scripts and services
// name a board by them.
struct StableNames
{
    QStringList byId;
    QStringList byPath;
};

// The links under `root` (normally /dev/serial) that lead to `device`, each sorted by name.
StableNames stableNamesOf(const QString &device,
                          const QString &root = QStringLiteral("/dev/serial"));

// The adapter's serial number from a by-id name: "A50285BI" from
// "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0". Empty when the name carries none.
QString serialNumberFromById(const QString &byIdName);

} // namespace varnok
