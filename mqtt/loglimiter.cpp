#include "loglimiter.h"

namespace varnok {

namespace {

QString heldBackNote(quint64 heldBack)
{
    return heldBack == 1 ? QStringLiteral("1 more such line was held back")
                         : QStringLiteral("%1 more such lines were held back").arg(heldBack);
}

} // namespace

std::optional<QString> LogLimiter::admit(const QString &line, Clock::time_point now)
{
    if (!m_limit.admit(now)) {
        return std::nullopt;
    }
    const quint64 heldBack = m_limit.takeHeldBack();
    return heldBack > 0 ? heldBackNote(heldBack) + QStringLiteral("; now: ") + line : line;
}

std::optional<QString> LogLimiter::flush(Clock::time_point now)
{
    const std::optional<quint64> heldBack = m_limit.flush(now);
    return heldBack ? std::optional(heldBackNote(*heldBack)) : std::nullopt;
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
