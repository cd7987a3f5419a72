#pragma once

#include <QObject>

class QSocketNotifier;

namespace varnok {

// Tells when nobody reads standard output any more, without writing to it: the output is a pipe
// whose reading end was closed, as at the end of `watch | while read ...; do ... break; done`.
// The system marks the writing end of such a pipe with an error condition (POLLERR), which Qt
// hands to a read notifier. Anything else (a terminal, a file) is never watched: only a write
// can tell there. Windows marks no such pipe, so there a write tells always.
class ReaderGone : public QObject
{
    Q_OBJECT

public:
    explicit ReaderGone(int fd, QObject *parent = nullptr);

signals:
    // Once, when the pipe's reader has gone.
    void gone();

private:
    void check();

    int m_fd;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace varnok
