#include "serialdevice.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace varnok {

std::optional<SerialDevice> SerialDevice::open(const QString &path, QString *errorMessage)
{
    const auto fail = [&](const QString &what, int fd) {
        if (errorMessage) {
            *errorMessage = QStringLiteral("%1: %2: %3")
                                .arg(path, what, QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return std::nullopt;
    };

    // Non-blocking also keeps open() from waiting for a carrier that a null-modem cable may
    // never raise.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(QStringLiteral("cannot open"), -1);
    }
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        return fail(QStringLiteral("not a serial device"), fd);
    }
    termios line = saved;
    ::cfmakeraw(&line);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    if (::cfsetispeed(&line, B9600) != 0 || ::cfsetospeed(&line, B9600) != 0 ||
        ::tcsetattr(fd, TCSANOW, &line) != 0) {
        return fail(QStringLiteral("cannot set 9600 8N1"), fd);
    }
    return SerialDevice(fd, path, saved);
}

SerialDevice::SerialDevice(int fd, QString path, const termios &saved)
    : m_fd(fd)
    , m_path(std::move(path))
    , m_saved(saved)
{}

SerialDevice::SerialDevice(SerialDevice &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_saved(other.m_saved)
{}

SerialDevice &SerialDevice::operator=(SerialDevice &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_saved = other.m_saved;
    }
    return *this;
}

SerialDevice::~SerialDevice()
{
    close();
}

void SerialDevice::close()
{
    if (m_fd < 0) {
        return;
    }
    // TCSANOW: waiting for output to drain could hang if the other side stopped reading.
    ::tcsetattr(m_fd, TCSANOW, &m_saved);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace varnok
