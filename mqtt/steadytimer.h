#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace varnok {

// A single-shot precise timer that is never due early: a QTimer that fires before the steady
// clock has reached the deadline is started again for the rest.
class SteadyTimer : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    explicit SteadyTimer(QObject *parent = nullptr);

    void start(std::chrono::milliseconds duration) { startUntil(Clock::now() + duration); }
    void startUntil(Clock::time_point deadline);
    void stop() { m_timer.stop(); }
    bool isActive() const { return m_timer.isActive(); }

signals:
    void due();

private:
    void check();

    QTimer m_timer;
    Clock::time_point m_deadline;
};

} // namespace varnok
