#pragma once

#include "patience.h"
#include "testpty.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

// The board's end of the line on a pty, read on a thread of its own for as long as it lives:
// every relay command that came, whole, with the times that bound when it came.
class WireLog
{
public:
    using Clock = std::chrono::steady_clock;

    struct Command
    {
        QByteArray bytes; // "O1A\r"
        Clock::time_point at; // its last byte had come by then
        Clock::time_point firstAt; // its first byte had come by then
        // Its last byte came after this: the line was seen with nothing more to read then. A
        // reader that is late makes it earlier, never later.
        Clock::time_point notBefore;
    };

    // The most that can have passed from the last byte of `from` to the first byte of `to`, as
    // the board's end sees them: for a check that a time on the wire was at least so long,
    // which no delay of this reading can fail.
    static std::chrono::microseconds longestBetween(const Command &from, const Command &to)
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(to.firstAt - from.notBefore);
    }

    explicit WireLog(Pty &pty)
        : m_pty(pty)
        , m_reader([this] { read(); })
    {}
    ~WireLog()
    {
        m_reading = false;
        m_reader.join();
    }
    WireLog(const WireLog &) = delete;
    WireLog &operator=(const WireLog &) = delete;

    // Turns the event loop until `time` has passed.
    static void waitUntil(Clock::time_point time)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(time - Clock::now());
        if (left.count() > 0) {
            QTest::qWait(int(left.count()));
        }
    }

    QList<Command> commands() const
    {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }

    // The commands so far as one string, "O4D O3A".
    QString text() const
    {
        QStringList words;
        for (const Command &command : commands()) {
            words << QString::fromLatin1(command.bytes.chopped(1));
        }
        return words.join(u' ');
    }

    qsizetype size() const
    {
        std::lock_guard lock(m_mutex);
        return m_commands.size();
    }

    // Waits until `count` commands have come; false if they do not in time.
    bool waitFor(qsizetype count, int timeout = varnok::testing::Patience) const
    {
        const QDeadlineTimer deadline(timeout);
        while (size() < count) {
            if (deadline.hasExpired()) {
                return false;
            }
            QTest::qWait(5);
        }
        return true;
    }

    // Bytes that make no whole command, or are no command at all.
    QByteArray stray() const
    {
        std::lock_guard lock(m_mutex);
        return m_stray + m_partial;
    }

private:
    void read()
    {
        using namespace std::chrono_literals;
        // What is read next came after this: the line had nothing left to read at a moment
        // after it.
        Clock::time_point emptyAt = Clock::now();
        while (m_reading) {
            const Clock::time_point looked = Clock::now();
            QByteArray bytes = m_pty.readNow();
            if (bytes.isEmpty()) {
                emptyAt = looked;
                bytes = m_pty.readFor(10ms);
                if (bytes.isEmpty()) {
                    continue;
                }
            }
            const Clock::time_point now = Clock::now();
            std::lock_guard lock(m_mutex);
            if (m_partial.isEmpty()) {
                m_partialFirstAt = now;
            }
            m_partial += bytes;
            while (m_partial.size() >= 4) {
                const QByteArray command = m_partial.first(4);
                m_partial.remove(0, 4);
                if (command[0] == 'O' && command[1] >= '1' && command[1] <= '4' &&
                    (command[2] == 'A' || command[2] == 'D') && command[3] == '\r') {
                    m_commands << Command{command, now, m_partialFirstAt, emptyAt};
                } else {
                    m_stray += command;
                }
                m_partialFirstAt = now;
            }
        }
    }

    Pty &m_pty;
    mutable std::mutex m_mutex;
    QList<Command> m_commands;
    QByteArray m_partial;
    Clock::time_point m_partialFirstAt;
    QByteArray m_stray;
    std::atomic<bool> m_reading{true};
    std::thread m_reader;
};

// Relay states as the commands on the wire leave them, one after another; unknown until the
// first command for the relay.
struct WireStates
{
    std::array<std::optional<bool>, 4> on;

    void apply(const QByteArray &command) { on[command[1] - '1'] = command[2] == 'A'; }

    // How many of `relays` (indexes) are on.
    int countOn(const QList<int> &relays) const
    {
        int count = 0;
        for (const int k : relays) {
            count += on[k] == true ? 1 : 0;
        }
        return count;
    }
};

// Why `commands`, sent at the times `at`, break the interlock of `group` (indexes): two of it on
// together (the board starts with every relay off), or an ON sooner than `wait` after another
// member went off (from on, or from unknown, which may be on). Empty when they keep it.
inline QString interlockBroken(const QList<QByteArray> &commands,
                               const QList<WireLog::Clock::time_point> &at, const QList<int> &group,
                               std::chrono::milliseconds wait)
{
    WireStates states;
    std::array<std::optional<WireLog::Clock::time_point>, 4> wentOff;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        const int relay = commands[i][1] - '1';
        const bool on = commands[i][2] == 'A';
        if (!group.contains(relay)) {
            states.apply(commands[i]);
            continue;
        }
        if (on) {
            for (const int other : group) {
                if (other != relay && wentOff[other] && at[i] - *wentOff[other] < wait) {
                    return QStringLiteral("command %1 came %2 ms after relay %3 went off")
                        .arg(i)
                        .arg(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 at[i] - *wentOff[other])
                                 .count())
                        .arg(other + 1);
                }
            }
        } else if (states.on[relay] != false) {
            wentOff[relay] = at[i];
        }
        states.apply(commands[i]);
        if (states.countOn(group) > 1) {
            return QStringLiteral("two of the group on after command %1").arg(i);
        }
    }
    return {};
}

