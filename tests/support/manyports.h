#pragma once

#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Serial ports by the dozen, for the system's own listing: real pseudo-terminals bound onto
// /dev/ttyS0, /dev/ttyACM7, ... in a mount namespace of the calling process's own, where the
// tty class of /sys is hidden so that the listing reads the device names in /dev, as it does
// where udev and sysfs tell nothing. The machine's /dev and /sys stay as they are. Call it
// before any thread starts (a process with threads cannot leave its mount namespace). Empty when
// it worked, otherwise why not.
class ManyPorts
{
public:
    QString seeAs(const QStringList &names)
    {
        if (::geteuid() != 0) {
            return QStringLiteral("needs root, for a mount namespace");
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            return failed("unshare");
        }
        // Without private propagation the mounts below would reach the machine's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return failed("private mounts");
        }
        std::vector<QByteArray> slaves;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
                return failed("posix_openpt");
            }
            m_masters.push_back(master);
            slaves.push_back(QByteArray(::ptsname(master)));
        }
        // The machine's /dev moves under the new one, for what programs need of it.
        char kept[] = "/tmp/varnok-dev-XXXXXX";
        if (!::mkdtemp(kept) || ::mount("/dev", kept, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            ::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755") != 0 ||
            ::mkdir("/dev/.machine", 0755) != 0 ||
            ::mount(kept, "/dev/.machine", nullptr, MS_MOVE, nullptr) != 0 || ::rmdir(kept) != 0) {
            return failed("a /dev of its own");
        }
        for (const char *node : {"null", "zero", "full", "random", "urandom", "tty", "ptmx"}) {
            if (!bind(QByteArray("/dev/.machine/") + node, QByteArray("/dev/") + node, false)) {
                return failed(node);
            }
        }
        for (const char *folder : {"pts", "shm"}) {
            if (!bind(QByteArray("/dev/.machine/") + folder, QByteArray("/dev/") + folder, true)) {
                return failed(folder);
            }
        }
        if (::symlink("/proc/self/fd", "/dev/fd") != 0) {
            return failed("/dev/fd");
        }
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (!bind(slaves[i], "/dev/" + names[i].toLocal8Bit(), false)) {
                return failed("a port's name");
            }
        }
        if (::mount("tmpfs", "/sys/class", "tmpfs", MS_RDONLY, nullptr) != 0) {
            return failed("hiding /sys/class");
        }
        return {};
    }

    ~ManyPorts()
    {
        for (const int master : m_masters) {
            ::close(master);
        }
    }

private:
    static QString failed(const char *step)
    {
        return QStringLiteral("%1: %2").arg(QLatin1String(step),
                                            QString::fromLocal8Bit(std::strerror(errno)));
    }

    static bool bind(const QByteArray &from, const QByteArray &to, bool folder)
    {
        if (folder ? ::mkdir(to.constData(), 0755) != 0
                   : ::close(::open(to.constData(), O_CREAT | O_WRONLY, 0600)) != 0) {
            return false;
        }
        return ::mount(from.constData(), to.constData(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    }

    std::vector<int> m_masters;
};
