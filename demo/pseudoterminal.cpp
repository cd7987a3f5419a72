#include "pseudoterminal.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace varnok {

namespace {

bool setCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool makeRaw(int fd)
{
    termios mode{};
    if (::tcgetattr(fd, &mode) != 0) {
        return false;
    }
    ::cfmakeraw(&mode);
    return ::tcsetattr(fd, TCSANOW, &mode) == 0;
}

} // namespace

std::optional<PseudoTerminal> PseudoTerminal::open(QString *errorMessage,
                                                   PseudoTerminalOptions options)
{
    int master = -1;
    int slave = -1;
    const auto fail = [&](const char *step, int cause) -> std::optional<PseudoTerminal> {
        if (errorMessage) {
            *errorMessage =
                QStringLiteral("cannot create a pseudo-terminal: %1: %2")
                    .arg(QLatin1StringView(step), QString::fromLocal8Bit(std::strerror(cause)));
        }
        if (slave >= 0) {
            ::close(slave);
        }
        if (master >= 0) {
            ::close(master);
        }
        return std::nullopt;
    };

    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return fail("openpty", errno);
    }
    // openpty takes no flags, so close-on-exec comes right after it; no program here starts
    // another one from a second thread meanwhile.
    if (!setCloseOnExec(master) || !setCloseOnExec(slave)) {
        return fail("fcntl", errno);
    }
    char name[128];
    if (const int cause = ::ptsname_r(master, name, sizeof name)) {
        return fail("ptsname", cause);
    }
    if (options.raw && !makeRaw(slave)) {
        return fail("tcsetattr", errno);
    }
    if (options.nonBlocking && !setNonBlocking(master)) {
        return fail("fcntl", errno);
    }
    return PseudoTerminal(master, slave, QString::fromLocal8Bit(name));
}

PseudoTerminal::PseudoTerminal(int master, int slave, QString slavePath)
    : m_master(master)
    , m_slave(slave)
    , m_slavePath(std::move(slavePath))
{}

PseudoTerminal::PseudoTerminal(PseudoTerminal &&other) noexcept
    : m_master(std::exchange(other.m_master, -1))
    , m_slave(std::exchange(other.m_slave, -1))
    , m_slavePath(std::move(other.m_slavePath))
{}

PseudoTerminal &PseudoTerminal::operator=(PseudoTerminal &&other) noexcept
{
    if (this != &other) {
        close();
        m_master = std::exchange(other.m_master, -1);
        m_slave = std::exchange(other.m_slave, -1);
        m_slavePath = std::move(other.m_slavePath);
    }
    return *this;
}

PseudoTerminal::~PseudoTerminal()
{
    close();
}

void PseudoTerminal::closeMaster()
{
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

void PseudoTerminal::close()
{
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
    closeMaster();
}

} // namespace varnok
