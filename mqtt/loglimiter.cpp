#include "loglimiter.h"

namespace varnok {

LogLimiter::LogLimiter(int burst, Clock::duration window)
    : m_burst(burst)
    , m_window(window)
{}

std::optional<QString> LogLimiter::admit(const QString &line, Clock::time_point now)
{
    startWindowIfOver(now);
    if (m_admitted >= m_burst) {
        ++m_heldBack;
        return std::nullopt;
    }
    ++m_admitted;
    return m_heldBack > 0 ? heldBackNote() + QStringLiteral("; now: ") + line : line;
}

std::optional<QString> LogLimiter::flush(Clock::time_point now)
{
    if (m_heldBack == 0 || (m_windowStart && now - *m_windowStart < m_window)) {
        return std::nullopt;
    }
    m_windowStart.reset();
    m_admitted = 0;
    return heldBackNote();
}

void LogLimiter::startWindowIfOver(Clock::time_point now)
{
    if (!m_windowStart || now - *m_windowStart >= m_window) {
        m_windowStart = now;
        m_admitted = 0;
    }
}

QString LogLimiter::heldBackNote()
{
    const QString note = m_heldBack == 1
                             ? QStringLiteral("1 more such line was held back")
                             : QStringLiteral("%1 more such lines were held back").arg(m_heldBack);
    m_heldBack = 0;
    return note;
}

} // namespace varnok
