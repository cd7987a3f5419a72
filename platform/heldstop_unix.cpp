#include "heldstop.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace varnok {

namespace {

sigset_t stopSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    return set;
}

} // namespace

HeldStop::HeldStop(QObject *parent)
    : QObject(parent)
{
    const sigset_t set = stopSignal();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_fd < 0) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &HeldStop::readSignals);
}

HeldStop::~HeldStop()
{
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        // A stop that came meanwhile and was not taken is carried out now.
        const sigset_t set = stopSignal();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

void HeldStop::stopNow()
{
    const sigset_t set = stopSignal();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP); // stops here until continued
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void HeldStop::readSignals()
{
    signalfd_siginfo info{};
    while (::read(m_fd, &info, sizeof info) == sizeof info) {
        emit requested(static_cast<int>(info.ssi_signo));
    }
}

} // namespace varnok
