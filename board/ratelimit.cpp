#include "ratelimit.h"

namespace varnok {

bool RateLimit::admit(Clock::time_point now)
{
    ++m_total;
    if (!m_windowStart || now - *m_windowStart >= m_window) {
        m_windowStart = now;
        m_admitted = 0;
    }
    if (m_admitted >= m_burst) {
        ++m_heldBack;
        return false;
    }
    ++m_admitted;
    return true;
}

RateLimit::Clock::duration RateLimit::untilAdmitted(Clock::time_point now) const
{
    if (!m_windowStart || m_admitted < m_burst || now - *m_windowStart >= m_window) {
        return Clock::duration::zero();
    }
    return m_window - (now - *m_windowStart);
}

std::optional<quint64> RateLimit::flush(Clock::time_point now)
{
    if (m_heldBack == 0 || (m_windowStart && now - *m_windowStart < m_window)) {
        return std::nullopt;
    }
    m_windowStart.reset();
    m_admitted = 0;
    return takeHeldBack();
}

} // namespace varnok
