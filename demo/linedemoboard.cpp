#include "linedemoboard.h"

#include "localline.h"

#include <QTimer>

#include <chrono>

namespace varnok {

using namespace std::chrono_literals;

LineDemoBoard::LineDemoBoard()
    : m_line(new LocalLine(this))
    , m_ticker(new QTimer(this))
{
    LineEnd *end = m_line->boardEnd();
    end->open(QIODevice::ReadWrite);
    connect(end, &QIODevice::readyRead, this, &LineDemoBoard::readAvailable);
    m_ticker->setObjectName(QStringLiteral("statusTicker"));
    m_ticker->setInterval(1s);
    connect(m_ticker, &QTimer::timeout, this, [this] { send(m_board.statusLine()); });
    send(m_board.statusLine());
    m_ticker->start();
}

LineDemoBoard::~LineDemoBoard() = default;

LineEnd *LineDemoBoard::portEnd() const
{
    return m_line->portEnd();
}

bool LineDemoBoard::toggleInput(int number)
{
    return m_board.toggleInput(number);
}

void LineDemoBoard::readAvailable()
{
    const QByteArray bytes = m_line->boardEnd()->readAll();
    for (const SimulatedBoard::Reply &reply : m_board.receive(bytes)) {
        emit commandReceived(reply.command);
        send(reply.statusLine);
    }
}

// A line that does not fit whole behind the ones still waiting is dropped, as a board's UART
// would: the port never sees half a line followed by the next one.
void LineDemoBoard::send(const QByteArray &line)
{
    LineEnd *end = m_line->boardEnd();
    if (end->queued() + line.size() > LocalLine::QueueSize) {
        return;
    }
    end->write(line);
    emit statusSent(line);
}

} // namespace varnok
