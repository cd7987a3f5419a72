#include "portaccess.h"

#include "portlock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace varnok {
namespace {

// Qt takes its lock file before it opens the device and words every failure to take it alike.
bool failedToLock(const QSerialPort &serial)
{
    return serial.errorString() == QSerialPort::tr("Permission error while locking the device");
}

// /dev/ptmx, the pseudo-terminal multiplexer: each opening makes a new pseudo-terminal, on whose
// far end nothing runs.
bool isPtyMultiplexer(const QByteArray &name)
{
    struct stat status = {};
    return ::stat(name.constData(), &status) == 0 && S_ISCHR(status.st_mode) &&
           major(status.st_rdev) == 5 && minor(status.st_rdev) == 2;
}

Error lockError(const LockFinding &lock, const QString &port)
{
    switch (lock.state) {
    case LockFinding::State::Held:
        if (lock.pid == QCoreApplication::applicationPid()) {
            return {ErrorNumber::PortInUse,
                    QStringLiteral("%1 is in use by this program already (lock file %2).")
                        .arg(port, lock.path)};
        }
        return {ErrorNumber::PortInUse,
                QStringLiteral("%1 is in use by another program: %2 (lock file %3).")
                    .arg(port,
                         lock.program.isEmpty()
                             ? QStringLiteral("process %1").arg(lock.pid)
                             : QStringLiteral("%1, process %2").arg(lock.program).arg(lock.pid),
                         lock.path)};
    case LockFinding::State::Unreadable:
        if (lock.mayBeHeld) {
            // Its holder may be running: the file is not to be removed on a guess.
            return {ErrorNumber::PortInUse,
                    QStringLiteral("%1 is locked by the lock file %2%3, which cannot be read "
                                   "(%4), so which program holds the device is not known.")
                        .arg(port, lock.path,
                             lock.owner.isEmpty() ? QString()
                                                  : QStringLiteral(" of %1").arg(lock.owner),
                             lock.reason)};
        }
        return {ErrorNumber::PortInUse,
                QStringLiteral("%1 is locked by the lock file %2, which cannot be read (%3). If "
                               "no program is using the device, remove that file.")
                    .arg(port, lock.path, lock.reason)};
    case LockFinding::State::StuckStale:
        return {ErrorNumber::PortInUse,
                QStringLiteral("%1 is locked by the lock file %2 of process %3, which has "
                               "ended, and the file cannot be removed (%4). Remove that file.")
                    .arg(port, lock.path)
                    .arg(lock.pid)
                    .arg(lock.reason)};
    case LockFinding::State::None:
    case LockFinding::State::Removed:
        break;
    }
    return {ErrorNumber::PortInUse, QStringLiteral("%1 is in use by another program.").arg(port)};
}

} // namespace

QString resolvedDevice(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Qt words a failed system call as the text of its errno, so the same text tells which it was.
bool failedWith(const QSerialPort &serial, int code)
{
    return serial.errorString() == qt_error_string(code);
}

Failure obstacleBeforeOpening(const QString &path, const QString &port,
                              const QStringList &lockDirectories)
{
    const QByteArray name = QFile::encodeName(path);
    // A path no file can have (a name too long, a file in place of a folder) names no device.
    if (::access(name.constData(), F_OK) != 0 &&
        (errno == ENOENT || errno == ENAMETOOLONG || errno == ENOTDIR)) {
        return Error{ErrorNumber::DeviceMissing, missingMessage(port)};
    }
    if (::access(name.constData(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
        return Error{ErrorNumber::PermissionDenied, deniedMessage(port)};
    }
    if (isPtyMultiplexer(name)) {
        return Error{ErrorNumber::OpenFailed,
                     QStringLiteral("%1 could not be opened: it is the pseudo-terminal "
                                    "multiplexer, which makes a new pseudo-terminal at each "
                                    "opening, with no board on it. Give the path of the "
                                    "pseudo-terminal itself, /dev/pts/N.")
                         .arg(port)};
    }
    const LockFinding lock = findBlockingLock(path, lockDirectories);
    if (lock.state != LockFinding::State::None) {
        return lockError(lock, port);
    }
    return {};
}

QString afterOpening(const QString &path, const QStringList &lockDirectories)
{
    // Qt's lock, made under the program's umask, is for every user's programs to read.
    shareOwnLockFile(qtLockFilePath(path));
    return lockDirectoryProblem(lockDirectories);
}

std::optional<Error> openingRefusal(const QSerialPort &serial, const QString &path,
                                    const QString &port)
{
    // Qt's own lock was refused: a lock that appeared since the check, or one of Qt's form it
    // takes for live. Its file says by whom.
    if (serial.error() != QSerialPort::PermissionError || failedWith(serial, EACCES) ||
        failedWith(serial, EPERM) || !failedToLock(serial)) {
        return std::nullopt;
    }
    const QString lockPath = qtLockFilePath(path);
    const LockFinding lock = checkLockFile(lockPath);
    if (lock.state != LockFinding::State::None) {
        return lockError(lock, port);
    }
    // No lock stands in the way: Qt could not make its own.
    const bool tooLong = QFile::encodeName(QFileInfo(lockPath).fileName()).size() > NAME_MAX;
    return Error{ErrorNumber::OpenFailed,
                 QStringLiteral("%1 could not be opened: its lock file %2 could not be made%3.")
                     .arg(port, lockPath,
                          tooLong ? QStringLiteral(" (%1)").arg(qt_error_string(ENAMETOOLONG))
                                  : QString())};
}

// Its lock file, which Qt takes before it opens the device, or the device itself, opened for
// exclusive use (EBUSY).
bool heldByAnother(const QSerialPort &serial)
{
    return failedWith(serial, EBUSY) || failedToLock(serial);
}

// A device that went away answers with one of these, or with no reason at all.
bool deviceVanished(const QSerialPort &serial, const QString &path)
{
    if (!QFileInfo::exists(path)) {
        return true;
    }
    for (const int code : {EIO, ENXIO, ENODEV, ENOTTY, EBADF}) {
        if (failedWith(serial, code)) {
            return true;
        }
    }
    return serial.errorString() == QSerialPort::tr("Unknown error") ||
           serial.errorString() == QStringLiteral("Unknown error");
}

} // namespace varnok
