#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace varnok::testing {

// A device path of the test's own, in a folder of its own, that it can point at another pty, as
// udev repoints a /dev/serial/by-id name when an adapter is plugged in again. `name` may hold a
// folder ("by-id/usb-FTDI_..."), made as needed.
class DeviceLink
{
public:
    explicit DeviceLink(const QString &target, const QString &name = QStringLiteral("board"))
        : m_path(m_dir.filePath(name))
    {
        QDir().mkpath(QFileInfo(m_path).path());
        pointAt(target);
    }
    QString path() const { return m_path; }
    bool pointAt(const QString &target)
    {
        QFile::remove(m_path);
        return QFile::link(target, m_path);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace varnok::testing
