#include "portlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnok {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QString systemMessage(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Kill with signal 0 asks only whether the process exists; EPERM means it does, under
// another user.
bool isAlive(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

QString programName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLocal8Bit(comm.readAll().trimmed());
}

// A lock file is a few dozen bytes; anything longer is not one, and is read no further.
constexpr qsizetype LongestLock = 4096;

struct ReadLock
{
    QByteArray contents;
    int error = 0;
    struct stat status = {};
};

ReadLock readLock(const QString &path)
{
    ReadLock lock;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        lock.error = errno;
        return lock;
    }
    if (::fstat(fd, &lock.status) != 0) {
        lock.error = errno;
    } else if (!S_ISREG(lock.status.st_mode)) {
        lock.error = S_ISDIR(lock.status.st_mode) ? EISDIR : EINVAL;
    } else {
        char buffer[LongestLock];
        ssize_t got = 0;
        do {
            got = ::read(fd, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            lock.error = errno;
        } else {
            lock.contents = QByteArray(buffer, got);
        }
    }
    ::close(fd);
    return lock;
}

// The user name of `uid`, or the number where the system has no name for it.
QString userName(uid_t uid)
{
    passwd entry{};
    passwd *found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QStringLiteral("user id %1").arg(uid);
}

QString ownerOf(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return {};
    }
    return userName(status.st_uid);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

std::optional<qint64> lockHolderPid(QByteArrayView contents)
{
    qsizetype i = 0;
    while (i < contents.size() && isBlank(contents[i])) {
        ++i;
    }
    const qsizetype digitsStart = i;
    qint64 pid = 0;
    while (i < contents.size() && isDigit(contents[i])) {
        pid = pid * 10 + (contents[i] - '0');
        if (pid > INT_MAX) {
            return std::nullopt;
        }
        ++i;
    }
    if (i == digitsStart || pid <= 0) {
        return std::nullopt;
    }
    // The id ends the file, its line, or the first word of a "PID program user" line.
    if (i < contents.size() && contents[i] != '\n' && !isBlank(contents[i])) {
        return std::nullopt;
    }
    return pid;
}

QStringList defaultLockDirectories()
{
    const QString own = qEnvironmentVariable("VARNOK_LOCK_DIR");
    if (!own.isEmpty()) {
        return {own};
    }
    QStringList directories;
    QStringList seen;
    for (const QString &directory : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock")}) {
        // One that is missing stays in the list, so that a message can name it.
        const QString real = QFileInfo(directory).canonicalFilePath();
        const QString key = real.isEmpty() ? directory : real;
        if (!seen.contains(key)) {
            seen << key;
            directories << directory;
        }
    }
    return directories;
}

QString lockDirectoryProblem(const QStringList &directories)
{
    QStringList problems;
    for (const QString &directory : directories) {
        const QByteArray name = QFile::encodeName(directory);
        struct stat status = {};
        if (::stat(name.constData(), &status) != 0) {
            problems << (errno == ENOENT ? QStringLiteral("%1 does not exist").arg(directory)
                                         : QStringLiteral("%1 cannot be read (%2)")
                                               .arg(directory, systemMessage(errno)));
        } else if (!S_ISDIR(status.st_mode)) {
            problems << QStringLiteral("%1 is not a directory").arg(directory);
        } else if (::access(name.constData(), W_OK | X_OK) != 0) {
            problems
                << QStringLiteral("%1 cannot be written (%2)").arg(directory, systemMessage(errno));
        } else {
            return {};
        }
    }
    if (problems.isEmpty()) {
        return QStringLiteral("there is no lock directory");
    }
    return problems.join(QStringLiteral(" and "));
}

void shareOwnLockFile(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    struct stat status = {};
    char buffer[LongestLock];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    constexpr mode_t Shared = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 07777) != Shared && got > 0 &&
        lockHolderPid(QByteArrayView(buffer, got)) == qint64(::getpid())) {
        ::fchmod(fd, Shared);
    }
    ::close(fd);
}

namespace {

QString qtLockName(const QString &devicePath)
{
    QString name = devicePath.startsWith(u"/dev/") ? devicePath.mid(5) : devicePath;
    name.replace(u'/', u'_');
    return QStringLiteral("LCK..") + name;
}

} // namespace

QStringList lockFileNames(const QString &devicePath)
{
    QStringList names{QStringLiteral("LCK..") + QFileInfo(devicePath).fileName()};
    const QString qtName = qtLockName(devicePath);
    if (!names.contains(qtName)) {
        names << qtName;
    }
    return names;
}

QString qtLockFilePath(const QString &devicePath)
{
    // The directories QSerialPort 6.4 tries, in its order; it takes the first it can read in
    // which the lock exists or could be made.
    const QStringList directories{
        QStringLiteral("/var/lock"),
        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),
        QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/run/lock"),
        QStandardPaths::writableLocation(QStandardPaths::TempLocation),
    };
    const QString name = qtLockName(devicePath);
    for (const QString &directory : directories) {
        const QFileInfo info(directory);
        const QString path = directory + u'/' + name;
        if (info.isReadable() && (QFileInfo::exists(path) || info.isWritable())) {
            return path;
        }
    }
    return {};
}

namespace {

// `changes` bounds how often a lock that keeps changing under the check is read again.
LockFinding checkLockFile(const QString &path, int changes, const std::function<void()> &meanwhile)
{
    LockFinding finding;
    finding.path = path;
    const ReadLock lock = readLock(path);
    // No file can have that path: the name is too long, or a file stands for a folder on it.
    if (lock.error == ENOENT || lock.error == ENAMETOOLONG || lock.error == ENOTDIR) {
        return finding;
    }
    if (lock.error != 0) {
        finding.state = LockFinding::State::Unreadable;
        finding.reason = systemMessage(lock.error);
        if (lock.error == EACCES || lock.error == EPERM) {
            finding.mayBeHeld = true;
            finding.owner = ownerOf(path);
        }
        return finding;
    }
    const std::optional<qint64> pid = lockHolderPid(lock.contents);
    if (!pid) {
        finding.state = LockFinding::State::Unreadable;
        finding.reason = lock.contents.isEmpty() ? QStringLiteral("it is empty")
                                                 : QStringLiteral("it names no process");
        return finding;
    }
    finding.pid = *pid;
    if (isAlive(*pid)) {
        finding.state = LockFinding::State::Held;
        finding.program = programName(*pid);
        return finding;
    }
    // Another program may take the stale lock over meanwhile: only the file that was read goes.
    if (meanwhile) {
        meanwhile();
    }
    const ReadLock again = readLock(path);
    if (again.error == ENOENT) {
        finding.state = LockFinding::State::Removed;
        return finding;
    }
    if (again.error != 0 || again.contents != lock.contents ||
        !sameFile(again.status, lock.status)) {
        if (changes > 0) {
            return checkLockFile(path, changes - 1, meanwhile);
        }
        finding.state = LockFinding::State::Unreadable;
        finding.reason = QStringLiteral("it keeps changing");
        finding.mayBeHeld = true;
        return finding;
    }
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        finding.state = LockFinding::State::StuckStale;
        finding.reason = systemMessage(errno);
        return finding;
    }
    finding.state = LockFinding::State::Removed;
    return finding;
}

} // namespace

LockFinding checkLockFile(const QString &path, const std::function<void()> &meanwhile)
{
    return checkLockFile(path, 3, meanwhile);
}

LockFinding findBlockingLock(const QString &devicePath, const QStringList &directories)
{
    const QStringList names = lockFileNames(devicePath);
    for (const QString &directory : directories) {
        for (const QString &name : names) {
            LockFinding finding = checkLockFile(QDir(directory).filePath(name));
            if (finding.state != LockFinding::State::None &&
                finding.state != LockFinding::State::Removed) {
                return finding;
            }
        }
    }
    return {};
}

} // namespace varnok
