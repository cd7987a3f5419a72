#pragma once

#include "error.h"

#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <optional>

namespace varnok {

// What differs between the systems in opening a serial device and in telling what became of
// it, for MSComm. `port` is the port as messages name it ("Port 2 (/dev/ttyUSB0)", "Port 3
// (COM3)").

// The device `path` leads to, a link followed; empty when it leads to none. Windows' COM
// port names are no files: there it is the name itself.
QString resolvedDevice(const QString &path);

// The messages of a device that does not exist and of one the user may not open.
QString missingMessage(const QString &port);
QString deniedMessage(const QString &port);

// Whether Qt's words for the port's last error are the system's words for `code` (an errno on
// Linux, a system error code on Windows): Qt words a failed system call so.
bool failedWith(const QSerialPort &serial, int code);

// What keeps the device from being opened that Qt would word poorly or get wrong. Linux: a
// path that names no device, one the user may not open, the pseudo-terminal multiplexer, and
// other programs' lock files (portlock.h). Windows: nothing.
Failure obstacleBeforeOpening(const QString &path, const QString &port,
                              const QStringList &lockDirectories);

// Done once the device is open. Why other programs do not see that it is in use (Linux: no lock
// directory takes a lock file), or empty when they do.
QString afterOpening(const QString &path, const QStringList &lockDirectories);

// The refusal of an opening that only this system can word: Linux, Qt's own lock file refused;
// Windows, a port that another program holds (Windows does not say which program).
std::optional<Error> openingRefusal(const QSerialPort &serial, const QString &path,
                                    const QString &port);

// Whether a failed opening means that another program holds the device.
bool heldByAnother(const QSerialPort &serial);

// Whether a failure on the open device means it went away (a USB adapter pulled).
bool deviceVanished(const QSerialPort &serial, const QString &path);

} // namespace varnok
