#include "steadytimer.h"

#include <algorithm>

namespace varnok {

SteadyTimer::SteadyTimer(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SteadyTimer::check);
}

void SteadyTimer::startUntil(Clock::time_point deadline)
{
    m_deadline = deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    m_timer.start(std::max(left, std::chrono::milliseconds(0)));
}

void SteadyTimer::check()
{
    if (Clock::now() < m_deadline) {
        // Early, by less than a millisecond or by the timer's own rounding.
        startUntil(m_deadline);
        return;
    }
    emit due();
}

} // namespace varnok
