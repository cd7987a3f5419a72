#include "localline.h"

#include <QTimer>

#include <algorithm>
#include <thread>
#include <utility>

namespace varnok {

LineEnd::LineEnd(LocalLine *line)
    : QIODevice(line)
    , m_line(line)
{
}

// Unbuffered: what was received stays here, where discardInput() reaches it. A reader that opens
// its end finds what arrived meanwhile, as on a serial line.
bool LineEnd::open(OpenMode mode)
{
    if (!QIODevice::open(mode | QIODevice::Unbuffered)) {
        return false;
    }
    if (!m_incoming.isEmpty()) {
        announce();
    }
    return true;
}

qint64 LineEnd::bytesAvailable() const
{
    m_line->advance();
    return m_incoming.size() + QIODevice::bytesAvailable();
}

ByteHandedOn LineEnd::writeByte(char byte)
{
    if (!isOpen()) {
        return ByteHandedOn::Failed;
    }
    m_line->advance();
    if (m_outgoing.size() >= LocalLine::QueueSize) {
        return ByteHandedOn::Refused;
    }
    writeData(&byte, 1);
    return ByteHandedOn::Taken;
}

qint64 LineEnd::queued() const
{
    m_line->advance();
    return m_outgoing.size();
}

void LineEnd::waitUntilSent()
{
    while (queued() > 0) {
        std::this_thread::sleep_for(LocalLine::CharacterTime * m_outgoing.size());
    }
}

void LineEnd::discardInput()
{
    m_line->advance();
    m_incoming.clear();
}

qint64 LineEnd::readData(char *data, qint64 maxSize)
{
    m_line->advance();
    const qint64 size = std::min<qint64>(maxSize, m_incoming.size());
    std::copy_n(m_incoming.constData(), size, data);
    m_incoming.remove(0, size);
    return size;
}

qint64 LineEnd::writeData(const char *data, qint64 size)
{
    const qint64 taken = std::min(size, LocalLine::QueueSize - m_outgoing.size());
    if (taken <= 0) {
        return 0;
    }
    if (m_outgoing.isEmpty()) {
        m_headDue = m_line->now() + LocalLine::CharacterTime.count();
    }
    m_outgoing.append(data, taken);
    m_line->written(this);
    return taken;
}

// readyRead from the event loop, never from inside a read or write of the reader's own.
void LineEnd::announce()
{
    if (std::exchange(m_announcing, true)) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_announcing = false;
            if (isOpen() && !m_incoming.isEmpty()) {
                emit readyRead();
            }
        },
        Qt::QueuedConnection);
}

LocalLine::LocalLine(QObject *parent)
    : QObject(parent)
    , m_port(new LineEnd(this))
    , m_board(new LineEnd(this))
    , m_pacer(new QTimer(this))
{
    m_clock.start();
    // Characters are carried when their time has come whenever either end looks; the pacer
    // carries them while nobody does.
    m_pacer->setTimerType(Qt::PreciseTimer);
    m_pacer->setInterval(1);
    connect(m_pacer, &QTimer::timeout, this, &LocalLine::advance);
}

void LocalLine::advance()
{
    const qint64 time = now();
    carry(m_port, m_board, time);
    carry(m_board, m_port, time);
    if (m_port->m_outgoing.isEmpty() && m_board->m_outgoing.isEmpty()) {
        m_pacer->stop();
    }
}

// Only while the far end has room for them, as a pseudo-terminal takes characters: a reader that
// stops reading holds the line, and the writer's queue fills.
void LocalLine::carry(LineEnd *from, LineEnd *to, qint64 time)
{
    const qsizetype room = ReceiveSize - to->m_incoming.size();
    qsizetype through = 0;
    while (through < from->m_outgoing.size() && through < room && from->m_headDue <= time) {
        ++through;
        from->m_headDue += CharacterTime.count();
    }
    if (through < from->m_outgoing.size() && from->m_headDue <= time) {
        from->m_headDue = time + CharacterTime.count(); // held: the next goes once there is room
    }
    if (through == 0) {
        return;
    }
    to->m_incoming.append(from->m_outgoing.constData(), through);
    from->m_outgoing.remove(0, through);
    to->announce();
}

void LocalLine::written(LineEnd *)
{
    if (!m_pacer->isActive()) {
        m_pacer->start();
    }
}

} // namespace varnok
