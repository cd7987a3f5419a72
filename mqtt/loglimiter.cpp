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

LimitedLog::LimitedLog(QObject *parent)
    : LimitedLog(Window, parent)
{}

LimitedLog::LimitedLog(std::chrono::seconds window, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_limiter(Burst, window)
{
    m_flush.setSingleShot(true);
    m_flush.setTimerType(Qt::PreciseTimer);
    connect(&m_flush, &QTimer::timeout, this, &LimitedLog::flush);
}

void LimitedLog::write(const QString &line)
{
    if (const std::optional<QString> admitted = m_limiter.admit(line, LogLimiter::Clock::now())) {
        emit logged(*admitted);
    } else if (!m_flush.isActive()) {
        m_flush.start(m_window);
    }
}

void LimitedLog::flush()
{
    using namespace std::chrono_literals;
    if (const std::optional<QString> note = m_limiter.flush(LogLimiter::Clock::now())) {
        emit logged(*note);
    } else if (m_limiter.holdsBack()) {
        m_flush.start(100ms);
    }
}

} // namespace varnok
