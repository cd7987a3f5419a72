#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace varnok {

// Keeps a flood of bad messages from flooding the journal: at most `burst` lines per window
// go out; the ones held back are counted, and the count is told with the next line that goes
// out, or by flush() once the window is over.
class LogLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    LogLimiter(int burst, Clock::duration window);

    // The line to log now, or nothing when it is held back.
    std::optional<QString> admit(const QString &line, Clock::time_point now);
    // The count of lines held back, once their window is over; nothing otherwise.
    std::optional<QString> flush(Clock::time_point now);

    bool holdsBack() const { return m_heldBack > 0; }

private:
    void startWindowIfOver(Clock::time_point now);
    QString heldBackNote();

    int m_burst;
    Clock::duration m_window;
    std::optional<Clock::time_point> m_windowStart;
    int m_admitted = 0;
    int m_heldBack = 0;
};

} // namespace varnok
