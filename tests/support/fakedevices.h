#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <optional>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace varnok::testing {

// A tree of the test's own in place of the system's /sys and /run/udev/data, shaped as Linux
// makes them, with USB serial adapters behind real character devices (ptys, whose numbers the
// kernel gives). Every adapter sits on a root hub that has a serial number of its own, as real
// hubs do. A program reads it with VARNOK_DEVICE_ROOT set (environment()).
class FakeDevices
{
public:
    QString root() const { return m_dir.path(); }
    QString sysfs() const { return m_dir.filePath(QStringLiteral("sys")); }
    QString udevData() const { return m_dir.filePath(QStringLiteral("run/udev/data")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VARNOK_DEVICE_ROOT"), root());
        return environment;
    }

    // An adapter for the character device `device`: its USB device's `serial` attribute
    // (none when nullopt) and, unless nullopt, a udev database entry for the device, with
    // ID_SERIAL_SHORT when `udevSerial` is not empty.
    bool addAdapter(const QString &device, const std::optional<QString> &sysfsSerial,
                    const std::optional<QString> &udevSerial)
    {
        struct stat info = {};
        if (::stat(QFile::encodeName(device).constData(), &info) != 0 || !S_ISCHR(info.st_mode)) {
            return false;
        }
        const QString number =
            QStringLiteral("%1:%2").arg(::major(info.st_rdev)).arg(::minor(info.st_rdev));
        const int n = ++m_adapters;
        const QString hub = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1");
        const QString usb = QStringLiteral("%1/1-%2").arg(hub).arg(n);
        const QString tty = QStringLiteral("%1/1-%2:1.0/ttyUSB%2/tty/ttyUSB%2").arg(usb).arg(n);
        const QDir sys(sysfs());
        if (!sys.mkpath(tty) || !sys.mkpath(QStringLiteral("dev/char")) ||
            !write(sys.filePath(hub + QStringLiteral("/idVendor")), "1d6b") ||
            !write(sys.filePath(hub + QStringLiteral("/serial")), "0000:00:14.0") ||
            !write(sys.filePath(usb + QStringLiteral("/idVendor")), "0403")) {
            return false;
        }
        if (sysfsSerial && !write(sys.filePath(usb + QStringLiteral("/serial")), *sysfsSerial)) {
            return false;
        }
        if (!QFile::link(QStringLiteral("../../") + tty,
                         sys.filePath(QStringLiteral("dev/char/") + number))) {
            return false;
        }
        if (!udevSerial) {
            return true;
        }
        QString entry = QStringLiteral("I:1234567\nE:ID_BUS=usb\nE:ID_VENDOR_ID=0403\n");
        if (!udevSerial->isEmpty()) {
            entry += QStringLiteral("E:ID_SERIAL_SHORT=%1\n").arg(*udevSerial);
        }
        return QDir().mkpath(udevData()) &&
               write(QDir(udevData()).filePath(QStringLiteral("c") + number), entry);
    }

private:
    // As the kernel gives an attribute: its value and a line feed.
    static bool write(const QString &path, const QString &value)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(value.toUtf8() + '\n') > 0;
    }

    QTemporaryDir m_dir;
    int m_adapters = 0;
};

} // namespace varnok::testing
