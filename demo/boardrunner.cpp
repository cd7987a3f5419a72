#include "boardrunner.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <unistd.h>

namespace varnok {

namespace {

using namespace std::chrono_literals;

constexpr auto StatusInterval = 1s;

// The bytes written, or -1 if none could be.
qsizetype writeSome(int fd, QByteArrayView bytes)
{
    for (;;) {
        const ssize_t written = ::write(fd, bytes.data(), static_cast<size_t>(bytes.size()));
        if (written >= 0 || errno != EINTR) {
            return written;
        }
    }
}

} // namespace

BoardRunner::BoardRunner(int fd, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_reader(new QSocketNotifier(fd, QSocketNotifier::Read, this))
    , m_writer(new QSocketNotifier(fd, QSocketNotifier::Write, this))
    , m_ticker(new QTimer(this))
{
    m_reader->setEnabled(false);
    m_writer->setEnabled(false);
    connect(m_reader, &QSocketNotifier::activated, this, &BoardRunner::readAvailable);
    connect(m_writer, &QSocketNotifier::activated, this, &BoardRunner::writeUnsent);
    m_ticker->setObjectName(QStringLiteral("statusTicker"));
    m_ticker->setInterval(StatusInterval);
    connect(m_ticker, &QTimer::timeout, this, [this] { send(m_board.statusLine()); });
}

BoardRunner::~BoardRunner()
{
    // The caller closes the descriptor once we are gone; no notifier may watch it by then.
    stop();
}

void BoardRunner::start()
{
    m_reader->setEnabled(true);
    send(m_board.statusLine());
    m_ticker->start();
}

bool BoardRunner::toggleInput(int number)
{
    return m_board.toggleInput(number);
}

void BoardRunner::readAvailable()
{
    char buffer[512];
    ssize_t received = 0;
    do {
        received = ::read(m_fd, buffer, sizeof buffer);
    } while (received < 0 && errno == EINTR);

    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
    }
    if (received <= 0) {
        const QString reason = received == 0 ? QStringLiteral("end of file")
                                             : QString::fromLocal8Bit(std::strerror(errno));
        stop();
        emit failed(reason);
        return;
    }
    const auto replies = m_board.receive(QByteArrayView(buffer, received));
    for (const SimulatedBoard::Reply &reply : replies) {
        emit commandReceived(reply.command);
        send(reply.statusLine);
    }
}

void BoardRunner::send(const QByteArray &line)
{
    if (!m_unsent.isEmpty()) {
        writeUnsent();
        if (!m_unsent.isEmpty()) {
            return; // still full: drop the line, as a board's UART would
        }
    }
    const qsizetype written = writeSome(m_fd, line);
    if (written < 0) {
        return;
    }
    if (written < line.size()) {
        m_unsent = line.sliced(written);
        m_writer->setEnabled(true);
    }
    emit statusSent(line);
}

void BoardRunner::writeUnsent()
{
    const qsizetype written = writeSome(m_fd, m_unsent);
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        m_unsent.clear(); // the reader reports what went wrong
    } else if (written > 0) {
        m_unsent.remove(0, written);
    }
    m_writer->setEnabled(!m_unsent.isEmpty());
}

void BoardRunner::stop()
{
    m_reader->setEnabled(false);
    m_writer->setEnabled(false);
    m_ticker->stop();
}

} // namespace varnok
