#pragma once

#include <QString>
#include <QStringView>

#include <chrono>
#include <limits>
#include <variant>

namespace varnok {

using Milliseconds = std::chrono::milliseconds;

// A QTimer counts its interval in an int of milliseconds (about 24.8 days).
inline constexpr Milliseconds LongestDuration{std::numeric_limits<int>::max()};

// Reads "500ms", "2s", "1.5s" or "10min": decimal digits with an optional fraction, then the
// unit "ms", "s", "min" or "h". The result is whole milliseconds from 1 to LongestDuration;
// anything else gives a one-line message that quotes the text.
std::variant<Milliseconds, QString> parseDuration(QStringView text);

// "3 s", "500 ms", "1.5 s": a duration as messages show it.
QString durationText(Milliseconds duration);

} // namespace varnok
