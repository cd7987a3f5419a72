#include "pseudoterminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace varnok {

namespace {

QString failure(const char *step)
{
    return QStringLiteral("cannot create a pseudo-terminal: %1: %2")
        .arg(QLatin1StringView(step), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

std::optional<PseudoTerminal> PseudoTerminal::open(QString *errorMessage)
{
    const auto fail = [errorMessage](const char *step, int master, int slave) {
        if (errorMessage) {
            *errorMessage = failure(step);
        }
        const int saved = errno;
        if (slave >= 0) {
            ::close(slave);
        }
        if (master >= 0) {
            ::close(master);
        }
        errno = saved;
        return std::nullopt;
    };

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        return fail("posix_openpt", -1, -1);
    }
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return fail("unlockpt", master, -1);
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        return fail("ptsname", master, -1);
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        return fail(name, master, -1);
    }
    termios mode{};
    if (::tcgetattr(slave, &mode) != 0) {
        return fail("tcgetattr", master, slave);
    }
    ::cfmakeraw(&mode);
    if (::tcsetattr(slave, TCSANOW, &mode) != 0) {
        return fail("tcsetattr", master, slave);
    }
    const int flags = ::fcntl(master, F_GETFL);
    if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail("fcntl", master, slave);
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

void PseudoTerminal::close()
{
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

} // namespace varnok
