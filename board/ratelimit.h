#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>
#include <utility>

namespace varnok {

// The one rate limit for what a program may say again and again: at most `burst` events per
// window, a window starting with the first event after the last one is over. Every event is
// counted, so that what is told can carry a running count, and so is each one held back, so
// that the next one told (or a flush once the window is over) can say how many were not. The
// time comes with each call: the callers read the clock, and tests give the times they want.
class RateLimit
{
public:
    using Clock = std::chrono::steady_clock;

    // A burst allowance: up to `burst` events in each window.
    RateLimit(int burst, Clock::duration window)
        : m_burst(burst)
        , m_window(window)
    {}
    // The first event, then at most one per interval.
    static RateLimit oncePer(Clock::duration interval) { return RateLimit(1, interval); }

    // Counts an event at `now`; whether it may be told.
    bool admit(Clock::time_point now);
    // The count held back, once their window is over at `now`, which ends it; nothing
    // otherwise.
    std::optional<quint64> flush(Clock::time_point now);
    // The count held back since the last event told, counted afresh from here.
    quint64 takeHeldBack() { return std::exchange(m_heldBack, 0); }

    // How long from `now` until an event would be told again; zero when it would be now.
    Clock::duration untilAdmitted(Clock::time_point now) const;

    bool holdsBack() const { return m_heldBack > 0; }
    // Every event counted, told or not.
    quint64 total() const { return m_total; }

private:
    int m_burst;
    Clock::duration m_window;
    std::optional<Clock::time_point> m_windowStart;
    int m_admitted = 0;
    quint64 m_heldBack = 0;
    quint64 m_total = 0;
};

} // namespace varnok
