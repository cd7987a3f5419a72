#include "readinglines.h"

#include "messagetext.h"

#include <algorithm>

namespace varnok {

namespace {

bool areInputLetters(QByteArrayView letters)
{
    return std::all_of(letters.begin(), letters.end(), [](char c) { return c == 'A' || c == 'D'; });
}

} // namespace

std::optional<QByteArrayView> readingText(QByteArrayView line)
{
    if (line.size() >= LineAssembler::Capacity) {
        return std::nullopt;
    }
    if (line.startsWith('\n')) {
        line = line.sliced(1);
    }
    if (line.size() < ReadingLines::ShortestReading) {
        return std::nullopt;
    }
    if (!areInputLetters(line.sliced(1, InputCount))) {
        return std::nullopt;
    }
    return line;
}

bool hasStatusShape(QByteArrayView line)
{
    return line.size() == ReadingLines::ShortestReading && line.front() == 'I' &&
           areInputLetters(line.sliced(1));
}

std::optional<QString> SkippedLines::count(const QString &port, QByteArrayView line,
                                           Clock::time_point now)
{
    if (!m_limit.admit(now)) {
        return std::nullopt;
    }
    return QStringLiteral("Skipped a line from %1 that is no status line: %2 (%3 "
                          "skipped so far).")
        .arg(port, quotedForMessage(QString::fromLatin1(line)))
        .arg(total());
}

} // namespace varnok
