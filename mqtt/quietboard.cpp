#include "quietboard.h"

#include <utility>

namespace varnok {

QuietBoard::QuietBoard(std::optional<std::chrono::milliseconds> timeout, QObject *parent)
    : QObject(parent)
    , m_timeout(timeout)
{
    m_silence.setSingleShot(true);
    // Never early: a board that reports every second is not quiet after 0.95 s of a 1 s timeout.
    m_silence.setTimerType(Qt::PreciseTimer);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        m_quiet = true;
        emit wentQuiet();
    });
}

void QuietBoard::opened()
{
    m_quiet = false;
    restart();
}

void QuietBoard::closed()
{
    m_quiet = false;
    m_silence.stop();
}

void QuietBoard::statusLine()
{
    restart();
    if (std::exchange(m_quiet, false)) {
        emit spokeAgain();
    }
}

void QuietBoard::restart()
{
    if (m_timeout) {
        m_silence.start(*m_timeout);
    }
}

} // namespace varnok
