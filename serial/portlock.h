#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace varnok {

// The UUCP lock files of serial devices, as other programs on the machine write them.
//
// QSerialPort takes a lock of its own before it opens a device (QLockFile, in the first usable
// directory of /var/lock, ..., /run/lock), but it only knows its own form: a lock in the standard
// HDB form that minicom or cu write reads as stale to it and is deleted, and one it cannot read
// blocks the port with no word of which file to remove. So the service looks at the lock files
// itself first, and leaves the locking to Qt once the way is clear.
//
// A lock names its holder by a process id, in any of the forms found in practice: HDB (ten ASCII
// digits right-aligned with spaces, a line feed), Qt's (the id on the first line, then the
// program's name, host and machine), or one line "PID program user".

// The id a lock file's contents name; empty when they name none (empty, binary, garbage).
std::optional<qint64> lockHolderPid(QByteArrayView contents);

// The directories whose lock files count: $VARNOK_LOCK_DIR if set (tests give each run its
// own), else /var/lock and /run/lock, once each where one leads to the other.
QStringList defaultLockDirectories();

// Why no lock file that other programs see can be made in any of `directories` ("/run/lock
// does not exist", "/var/lock cannot be written (Read-only file system)"); empty when one of
// them takes one. Qt then puts its lock where no other program looks for it (/tmp).
QString lockDirectoryProblem(const QStringList &directories);

// Makes the lock file at `path` readable by everyone (0644), as lock files are, so that other
// users' programs can tell who holds the device; a umask such as a service's 0077 makes Qt's
// lock 0600. Only a regular file of this user's that names this process is changed.
void shareOwnLockFile(const QString &path);

// The lock file names a device may have: "LCK.." and its base name, as the FHS names it
// (LCK..ttyUSB0), and Qt's name where it differs (LCK..pts_3 for /dev/pts/3).
QStringList lockFileNames(const QString &devicePath);

// The lock file Qt takes for the device, in the directory Qt chooses.
QString qtLockFilePath(const QString &devicePath);

struct LockFinding
{
    enum class State
    {
        None,       // no lock file
        Held,       // a process that is alive holds it
        Unreadable, // there is a file, but it names no process that can be checked
        Removed,    // it named a process that has ended, and was removed
        StuckStale, // it named a process that has ended, but could not be removed
    };
    State state = State::None;
    QString path;
    // Unreadable: the file may be a running program's, which no one should remove: this user
    // may not read it, or it kept changing while it was read.
    bool mayBeHeld = false;
    // Unreadable: the file's owner, where it can be told ("varnok-mqtt-kitchen", or a user id).
    QString owner;
    qint64 pid = 0;
    // The holder's name (from /proc/<pid>/comm), where it can be read.
    QString program;
    // Why the file could not be read, or why a stale one could not be removed.
    QString reason;
};

// Looks at one lock file; a stale lock is removed, unless it changed while being looked at. A
// path no file can have (a name too long, a file where a folder would be) is no lock.
// `meanwhile`, if given, runs between the first reading of a lock whose holder has ended and
// the second, just before the file would be removed: tests play another program there.
LockFinding checkLockFile(const QString &path, const std::function<void()> &meanwhile = {});

// The first lock among the device's lock files in `directories` that stands in the way;
// stale ones on the way are removed. State::None when the device is free.
LockFinding findBlockingLock(const QString &devicePath, const QStringList &directories);

} // namespace varnok
