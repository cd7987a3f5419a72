#pragma once

#include "patience.h"
#include "ptyhelpers.h"
#include "testpty.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// A line that takes no character, made on a test's pseudo-terminal from the test's own
// descriptor on the device before the service or program under test opens it: either a far
// end that stopped reading (the line written full) or output suspended, as flow control does.
// A write to the device is then refused (EAGAIN) until the line is released.
class StuckLine
{
public:
    enum class Kind
    {
        FarEndNotReading,
        OutputSuspended,
    };

    StuckLine(Pty &pty, Kind kind)
        : m_pty(pty)
        , m_kind(kind)
        , m_fd(varnok::testing::openDevice(pty.slavePath()))
    {
        if (m_fd.get() < 0) {
            return;
        }
        if (kind == Kind::OutputSuspended) {
            m_stuck = ::tcflow(m_fd.get(), TCOOFF) == 0 && refusesWrites();
        } else {
            m_stuck = fill() && refusesWrites();
        }
    }

    // What the test fills the line with: no byte of the board's protocol.
    static constexpr char Filler = 'f';

    // Whether the line was made to take nothing: a write to it is refused now.
    bool isStuck() const { return m_stuck; }

    // Lets the line go again, for a program that goes on writing: the far end reads on its own.
    void resume()
    {
        if (m_kind == Kind::OutputSuspended) {
            ::tcflow(m_fd.get(), TCOON);
        }
    }

    // Frees the line and returns what reaches the far end beyond the test's own filling: the
    // bytes that the device let out while it was stuck, or that it still held for it. A marker
    // written after everything else tells where that ends. "failed" if the filling does not
    // come back whole or the marker does not arrive.
    QByteArray release()
    {
        if (m_kind == Kind::OutputSuspended) {
            ::tcflow(m_fd.get(), TCOON);
        }
        QByteArray received;
        bool marked = false;
        const QDeadlineTimer deadline(varnok::testing::Patience);
        while (!(marked && received.endsWith(Marker)) && !deadline.hasExpired()) {
            // Room for the marker comes as the far end reads.
            marked = marked || ::write(m_fd.get(), &Marker, 1) == 1;
            received += m_pty.readFor(std::chrono::milliseconds(10));
        }
        if (!received.endsWith(Marker) || !received.startsWith(QByteArray(m_filled, Filler))) {
            return "failed";
        }
        return received.sliced(m_filled).chopped(1);
    }

private:
    // A raw line discipline holds this much unread (N_TTY_BUF_SIZE less one); the terminal's
    // buffer in front of it fills once it is full.
    static constexpr int LineDisciplineHolds = 4095;
    static constexpr char Marker = '#';

    bool refusesWrites() const
    {
        pollfd watched{m_fd.get(), POLLOUT, 0};
        return ::poll(&watched, 1, 0) == 0;
    }

    // Chunks first, then single bytes: the system may refuse a chunk while a byte still fits in
    // the buffer it has begun, and a byte is what the programs write.
    void writeUntilRefused()
    {
        const QByteArray chunk(4096, Filler);
        for (const qsizetype size : {chunk.size(), qsizetype(1)}) {
            for (;;) {
                const ssize_t written = ::write(m_fd.get(), chunk.constData(), size);
                if (written > 0) {
                    m_filled += written;
                } else if (written == 0 || errno != EINTR) {
                    break;
                }
            }
        }
    }

    // The system moves what the device wrote into the far end's line discipline on its own
    // time, and each move makes room for more: full means the line discipline holds all it
    // takes and the buffer in front of it is full again.
    bool fill()
    {
        const QDeadlineTimer deadline(varnok::testing::Patience);
        for (;;) {
            writeUntilRefused();
            int held = 0;
            if (::ioctl(m_pty.master(), FIONREAD, &held) != 0) {
                return false;
            }
            if (held >= LineDisciplineHolds) {
                writeUntilRefused();
                return true;
            }
            if (deadline.hasExpired()) {
                return false;
            }
            varnok::testing::waitFor(m_fd.get(), POLLOUT, QDeadlineTimer(10));
        }
    }

    Pty &m_pty;
    Kind m_kind;
    varnok::testing::ScopedFd m_fd;
    qsizetype m_filled = 0;
    bool m_stuck = false;
};

// A stuck line that a board at the far end frees after `after`, from a thread of its own, and then
// reads as fast as bytes come: every byte beyond the test's own filling, with when it arrived.
// The protocol's bytes are never the filler.
class FreedLater
{
public:
    using Clock = std::chrono::steady_clock;
    struct Arrival
    {
        char byte;
        Clock::time_point at;
    };

    FreedLater(Pty &pty, StuckLine &line, std::chrono::milliseconds after)
        : m_thread([this, &pty, &line, after] { run(pty, line, after); })
    {}
    ~FreedLater()
    {
        m_stop = true;
        m_thread.join();
    }
    FreedLater(const FreedLater &) = delete;
    FreedLater &operator=(const FreedLater &) = delete;

    // Everything that arrived so far.
    std::vector<Arrival> arrivals() const
    {
        const std::lock_guard lock(m_mutex);
        return m_arrivals;
    }
    QByteArray bytes() const
    {
        QByteArray bytes;
        for (const Arrival &arrival : arrivals()) {
            bytes += arrival.byte;
        }
        return bytes;
    }
    // Waits until `count` bytes have come, at most the suite's patience.
    QByteArray waitFor(qsizetype count) const
    {
        const QDeadlineTimer deadline(varnok::testing::Patience);
        while (bytes().size() < count && !deadline.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return bytes();
    }

private:
    void run(Pty &pty, StuckLine &line, std::chrono::milliseconds after)
    {
        const Clock::time_point freeAt = Clock::now() + after;
        while (!m_stop && Clock::now() < freeAt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        line.resume();
        char buffer[4096];
        while (!m_stop) {
            pollfd watched{pty.master(), POLLIN, 0};
            if (::poll(&watched, 1, 10) <= 0) {
                continue;
            }
            const ssize_t got = ::read(pty.master(), buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            const std::lock_guard lock(m_mutex);
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != StuckLine::Filler) {
                    m_arrivals.push_back({buffer[i], now});
                }
            }
        }
    }

    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Arrival> m_arrivals;
    std::thread m_thread;
};
