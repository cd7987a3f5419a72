#pragma once

#include "testpty.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <poll.h>
#include <unistd.h>

// Something that happens on another thread, with the time it happened.
class Event
{
public:
    using Clock = std::chrono::steady_clock;

    void happen(Clock::time_point at)
    {
        const std::lock_guard lock(m_mutex);
        m_at = at;
        m_changed.notify_all();
    }
    void reset()
    {
        const std::lock_guard lock(m_mutex);
        m_at.reset();
    }
    // Nothing when it has not happened within a bound that only a fault reaches.
    std::optional<Clock::time_point> wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_at.has_value(); });
        return std::exchange(m_at, std::nullopt);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Clock::time_point> m_at;
};

// The far end of a pty, where the board sits: each carriage return, timed as it arrives, and
// everything else read and dropped, so the line never fills.
class BoardEnd
{
public:
    explicit BoardEnd(Pty &pty)
        : m_pty(pty)
        , m_thread([this] { run(); })
    {}
    ~BoardEnd()
    {
        m_stop = true;
        m_thread.join();
    }
    BoardEnd(const BoardEnd &) = delete;
    BoardEnd &operator=(const BoardEnd &) = delete;

    Event lastByte;

private:
    void run()
    {
        pollfd watched{m_pty.master(), POLLIN, 0};
        while (!m_stop) {
            if (::poll(&watched, 1, 100) <= 0) {
                continue;
            }
            char buffer[64];
            const ssize_t got = ::read(m_pty.master(), buffer, sizeof buffer);
            const Event::Clock::time_point now = Event::Clock::now();
            if (got > 0 && std::memchr(buffer, '\r', std::size_t(got))) {
                lastByte.happen(now);
            }
        }
    }

    Pty &m_pty;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
