#include "quitonsignal.h"

#include <QSocketNotifier>
#include <QWidget>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX
namespace {

sigset_t quitSignals()
{
    sigset_t quitSet;
    sigemptyset(&quitSet);
    sigaddset(&quitSet, SIGTERM);
    sigaddset(&quitSet, SIGINT);
    return quitSet;
}

} // namespace
#endif

void QuitOnSignal::blockQuitSignals()
{
#ifdef Q_OS_LINUX
    const sigset_t quitSet = quitSignals();
    pthread_sigmask(SIG_BLOCK, &quitSet, nullptr);
#endif
}

QuitOnSignal::QuitOnSignal(QWidget *window)
{
#ifdef Q_OS_LINUX
    const sigset_t quitSet = quitSignals();
    m_fd = signalfd(-1, &quitSet, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_fd < 0) {
        // Without the descriptor the quitSet keep their usual effect.
        pthread_sigmask(SIG_UNBLOCK, &quitSet, nullptr);
        return;
    }
    auto *notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, window, [this, window] {
        signalfd_siginfo info{};
        while (::read(m_fd, &info, sizeof info) == sizeof info) {
        }
        window->close();
    });
#else
    Q_UNUSED(window);
#endif
}

QuitOnSignal::~QuitOnSignal()
{
#ifdef Q_OS_LINUX
    if (m_fd >= 0) {
        ::close(m_fd);
    }
#endif
}
