#include "outputqueue.h"

#ifdef Q_OS_UNIX
#include <cerrno>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#else
#include <thread>
#endif

namespace varnok {

qint64 systemOutputQueued(const QSerialPort &port)
{
#if defined(Q_OS_UNIX) && defined(TIOCOUTQ)
    int queued = 0;
    if (::ioctl(port.handle(), TIOCOUTQ, &queued) == 0 && queued > 0) {
        return queued;
    }
#else
    Q_UNUSED(port);
#endif
    return 0;
}

void waitUntilWritable(const QSerialPort &port, std::chrono::milliseconds timeout)
{
#ifdef Q_OS_UNIX
    pollfd watched{port.handle(), POLLOUT, 0};
    ::poll(&watched, 1, int(timeout.count()));
#else
    Q_UNUSED(port);
    std::this_thread::sleep_for(timeout);
#endif
}

int waitUntilSent(const QSerialPort &port)
{
#ifdef Q_OS_UNIX
    // Linux has no bound on this wait (TCSBRK with 1); it is called once the terminal layer's
    // queue is empty, so only the transmitter's last characters are left.
    while (::tcdrain(port.handle()) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
#else
    Q_UNUSED(port);
#endif
    return 0;
}

} // namespace varnok
