#include "outputqueue.h"

#include <cerrno>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace varnok {

ByteHandedOn writeByte(QSerialPort &port, char byte, int &error)
{
    error = 0;
    // Straight to the descriptor: Qt's own buffer would keep a refused byte and later hand it
    // over together with the ones written after it.
    for (;;) {
        const ssize_t written = ::write(port.handle(), &byte, 1);
        if (written == 1) {
            return ByteHandedOn::Taken;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return ByteHandedOn::Refused;
        }
        error = errno;
        return ByteHandedOn::Failed;
    }
}

qint64 systemOutputQueued(const QSerialPort &port)
{
#ifdef TIOCOUTQ
    int queued = 0;
    if (::ioctl(port.handle(), TIOCOUTQ, &queued) == 0 && queued > 0) {
        return queued;
    }
#else
    Q_UNUSED(port);
#endif
    return 0;
}

void waitUntilWritable(QSerialPort &port, std::chrono::milliseconds timeout)
{
    pollfd watched{port.handle(), POLLOUT, 0};
    ::poll(&watched, 1, int(timeout.count()));
}

int waitUntilSent(const QSerialPort &port)
{
    // Linux has no bound on this wait (TCSBRK with 1); it is called once the terminal layer's
    // queue is empty, so only the transmitter's last characters are left.
    while (::tcdrain(port.handle()) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

} // namespace varnok
