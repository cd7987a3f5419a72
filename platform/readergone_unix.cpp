#include "readergone.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

namespace varnok {

ReaderGone::ReaderGone(int fd, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
{
    struct stat status = {};
    // Only a pipe's writing end, opened for writing alone, is never readable: a read notifier
    // on it wakes for the error condition and nothing else.
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode) ||
        (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY) {
        return;
    }
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ReaderGone::check);
}

void ReaderGone::check()
{
    pollfd output{m_fd, 0, 0};
    if (::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        m_notifier->setEnabled(false);
        emit gone();
    }
}

} // namespace varnok
