#pragma once

#include "lineassembler.h"
#include "protocol.h"
#include "ratelimit.h"

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <optional>

namespace varnok {

// The text of a status line that the tools take for a reading, or nothing. The tools feed
// automations, where line noise read as inputs switches things, so they read more strictly
// than the panel: a line feed at the start of a line is not part of it (a board that ends its
// lines with CR LF), and a line is a reading only when each of its characters 2 to 5 is a
// letter the board sends for an input, "A" or "D". So a noise byte in front of a line (which
// would shift every input by one), a short line and text that is not the board's are skipped.
// A line as long as the receive buffer may have lost its beginning, and is no reading either.
std::optional<QByteArrayView> readingText(QByteArrayView line);

// Whether `line` (the text before a carriage return) is shaped exactly as the board's status
// line: "I" and one "A" or "D" per input, nothing more. Stricter than a reading: for telling
// the board apart from line noise and other devices' chatter, as when looking for it among ports.
bool hasStatusShape(QByteArrayView line);

// Status lines as the tools read them: the panel's line assembly, with the rule above. Lines
// that are no reading are handed on as text, never decoded.
class ReadingLines
{
public:
    static constexpr qsizetype ShortestReading = 1 + InputCount;

    // Calls `onReading(InputStates)` for every reading the chunk completes and
    // `onSkipped(QByteArrayView line)` for every other line, oldest first.
    template <typename OnReading, typename OnSkipped>
    void feed(QByteArrayView chunk, OnReading &&onReading, OnSkipped &&onSkipped);

    // Drops a partial line, as after the port was opened again.
    void clear() { m_lines.clear(); }

private:
    LineAssembler m_lines;
};

// Counts the lines skipped as no reading and says when one is worth a log line: the first,
// then at most one per interval (the one rate limit, ratelimit.h), each with the count so far,
// so that noise cannot flood a log and no skipped line goes untold.
class SkippedLines
{
public:
    using Clock = RateLimit::Clock;
    static constexpr std::chrono::seconds NoteInterval{10};

    // Counts `line`, skipped on `port`; gives the note to log now, or nothing.
    std::optional<QString> count(const QString &port, QByteArrayView line)
    {
        return count(port, line, Clock::now());
    }
    // The same, at the time `now`: the interval is kept by the clock, however the lines come.
    std::optional<QString> count(const QString &port, QByteArrayView line, Clock::time_point now);
    quint64 total() const { return m_limit.total(); }

private:
    RateLimit m_limit = RateLimit::oncePer(NoteInterval);
};

template <typename OnReading, typename OnSkipped>
void ReadingLines::feed(QByteArrayView chunk, OnReading &&onReading, OnSkipped &&onSkipped)
{
    m_lines.feedText(chunk, [&](QByteArrayView line) {
        if (const std::optional<QByteArrayView> text = readingText(line)) {
            onReading(decodeStatusLine(*text));
        } else {
            onSkipped(line);
        }
    });
}

} // namespace varnok
