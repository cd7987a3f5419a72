#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// QSerialPort takes its own lock of each device it opens in /var/lock, which is /run/lock,
// shared by the whole machine: two copies of the suite opening /dev/null meet there, and a
// pseudo-terminal's name (LCK..pts_3) is shared with every other pty numbering, such as another
// container's, whose locks this user may not be able to remove. As root, a test gives itself and
// the programs it starts a /run/lock of their own, in a mount namespace of their own; the
// machine's mounts stay as they are. False (errno says why) where that cannot be done.
inline bool privateRunLock()
{
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    // Without private propagation the mount below would reach the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    return ::mount("tmpfs", "/run/lock", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                   "mode=1777") == 0;
}

// Removes the lock files QSerialPort left in /var/lock for `pid`, a program of the test's that
// has ended: killed, it could not remove its own. Only files that name that process go, and
// only once it no longer runs, so no other program's lock is touched.
inline void removeLocksOf(qint64 pid)
{
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
        return;
    }
    QStringList seen;
    for (const QString &name : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock")}) {
        const QString directory = QFileInfo(name).canonicalFilePath();
        if (directory.isEmpty() || seen.contains(directory)) {
            continue;
        }
        seen << directory;
        const QStringList locks = QDir(directory).entryList({QStringLiteral("LCK..*")},
                                                            QDir::Files | QDir::Hidden);
        for (const QString &lock : locks) {
            QFile file(QDir(directory).filePath(lock));
            if (file.open(QIODevice::ReadOnly) &&
                file.readLine(32).trimmed() == QByteArray::number(pid)) {
                file.remove();
            }
        }
    }
}
