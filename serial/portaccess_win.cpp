#include "portaccess.h"

#include "portlock.h"

#include <QSerialPortInfo>

#include <windows.h>

namespace varnok {

// Windows keeps no lock files: a COM port opens for one program at a time.
QStringList defaultLockDirectories()
{
    return {};
}

QString resolvedDevice(const QString &path)
{
    return path;
}

// Qt words a failed system call as the system's text for its error code.
bool failedWith(const QSerialPort &serial, int code)
{
    return serial.errorString() == qt_error_string(code);
}

Failure obstacleBeforeOpening(const QString &, const QString &, const QStringList &)
{
    return {};
}

QString afterOpening(const QString &, const QStringList &)
{
    return {};
}

// Windows refuses a second opening of a COM port with "access denied" (Wine with a sharing
// violation), and does not tell who holds it.
std::optional<Error> openingRefusal(const QSerialPort &serial, const QString &, const QString &port)
{
    if (!heldByAnother(serial)) {
        return std::nullopt;
    }
    return Error{ErrorNumber::PortInUse,
                 QStringLiteral("%1 is in use by another program.").arg(port)};
}

bool heldByAnother(const QSerialPort &serial)
{
    return failedWith(serial, ERROR_ACCESS_DENIED) || failedWith(serial, ERROR_SHARING_VIOLATION);
}

// An adapter pulled out ends the port's waits with one of these, and leaves the system's list.
bool deviceVanished(const QSerialPort &serial, const QString &path)
{
    for (const DWORD code : {ERROR_DEVICE_REMOVED, ERROR_BAD_COMMAND, ERROR_GEN_FAILURE,
                             ERROR_OPERATION_ABORTED, ERROR_INVALID_HANDLE, ERROR_FILE_NOT_FOUND,
                             ERROR_DEV_NOT_EXIST, ERROR_NOT_READY}) {
        if (failedWith(serial, int(code))) {
            return true;
        }
    }
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    return std::none_of(ports.begin(), ports.end(), [&path](const QSerialPortInfo &info) {
        return info.portName().compare(path, Qt::CaseInsensitive) == 0;
    });
}

} // namespace varnok
