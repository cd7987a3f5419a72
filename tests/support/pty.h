#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// A pseudo-terminal pair for tests: the service under test opens the slave like any serial
// device, and the test plays the far end on the master.
class Pty
{
public:
    Pty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) {
            m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
            // Raw from the start, so nothing the test writes early is changed by the line
            // discipline before the service sets its own modes.
            const int slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (slave >= 0) {
                termios modes{};
                ::tcgetattr(slave, &modes);
                ::cfmakeraw(&modes);
                ::tcsetattr(slave, TCSANOW, &modes);
                ::close(slave);
            }
        }
    }
    ~Pty() { closeMaster(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isValid() const { return m_master >= 0 && !m_slavePath.isEmpty(); }
    int master() const { return m_master; }
    QString slavePath() const { return m_slavePath; }

    void closeMaster()
    {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

    bool write(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.constData() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += n;
        }
        return true;
    }

    // What has reached the master by now, without waiting.
    QByteArray readNow() { return readFor(std::chrono::milliseconds(0)); }

    // Waits up to `timeout` for the first bytes, then takes what is there.
    QByteArray readFor(std::chrono::milliseconds timeout)
    {
        QByteArray bytes;
        pollfd fd{m_master, POLLIN, 0};
        if (::poll(&fd, 1, int(timeout.count())) <= 0 || !(fd.revents & POLLIN)) {
            return bytes;
        }
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, n);
            fd.revents = 0;
            if (::poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) {
                break;
            }
        }
        return bytes;
    }

    // Reads until `count` bytes have come or `timeout` passes.
    QByteArray readExactly(qsizetype count, std::chrono::milliseconds timeout)
    {
        QByteArray bytes;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (bytes.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            bytes += readFor(left);
        }
        return bytes;
    }

    termios modes() const
    {
        termios modes{};
        ::tcgetattr(m_master, &modes);
        return modes;
    }

private:
    int m_master = -1;
    QString m_slavePath;
};
