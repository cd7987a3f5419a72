#pragma once

#include "ratelimit.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace varnok {

// Keeps a flood of bad messages from flooding the journal: the one rate limit (ratelimit.h)
// with a burst allowance, at most `burst` lines per window; the count of those held back is
// told with the next line that goes out, or by flush() once the window is over.
class LogLimiter
{
public:
    using Clock = RateLimit::Clock;

    LogLimiter(int burst, Clock::duration window)
        : m_limit(burst, window)
    {}

    // The line to log now, or nothing when it is held back.
    std::optional<QString> admit(const QString &line, Clock::time_point now);
    // The count of lines held back, once their window is over; nothing otherwise.
    std::optional<QString> flush(Clock::time_point now);

    bool holdsBack() const { return m_limit.holdsBack(); }

private:
    RateLimit m_limit;
};

// A log that goes through a LogLimiter: every line a program may write again and again (bad
// messages, failed sends, a broker or board that comes and goes) is written here, and the count
// of those held back follows on its own once their window is over.
class LimitedLog : public QObject
{
    Q_OBJECT

public:
    static constexpr int Burst = 10;
    static constexpr std::chrono::seconds Window{10};

    explicit LimitedLog(QObject *parent = nullptr);
    explicit LimitedLog(std::chrono::seconds window, QObject *parent = nullptr);

    void write(const QString &line);

signals:
    void logged(const QString &line);

private:
    void flush();

    std::chrono::seconds m_window;
    LogLimiter m_limiter;
    QTimer m_flush;
};

} // namespace varnok
