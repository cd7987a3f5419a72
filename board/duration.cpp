#include "duration.h"

#include "messagetext.h"

#include <algorithm>

namespace varnok {
namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Milliseconds in one `unit`; 0 for a word that is none.
qint64 unitLength(QStringView unit)
{
    if (unit == u"ms") {
        return 1;
    }
    if (unit == u"s") {
        return 1000;
    }
    if (unit == u"min") {
        return 60 * 1000;
    }
    if (unit == u"h") {
        return 60 * 60 * 1000;
    }
    return 0;
}

} // namespace

std::variant<Milliseconds, QString> parseDuration(QStringView text)
{
    const QString quoted = quotedForMessage(text.toString());
    if (text.startsWith(u'-')) {
        return QStringLiteral("%1 is negative: a duration must last at least 1ms.").arg(quoted);
    }
    qsizetype unitStart = text.size();
    while (unitStart > 0 && text[unitStart - 1].isLetter()) {
        --unitStart;
    }
    const QStringView number = text.first(unitStart);
    const QStringView unit = text.sliced(unitStart);
    const qsizetype point = number.indexOf(u'.');
    const QStringView whole = point < 0 ? number : number.first(point);
    const QStringView fraction = point < 0 ? QStringView() : number.sliced(point + 1);
    const bool digitsOnly = std::all_of(whole.begin(), whole.end(), isDigit) &&
                            std::all_of(fraction.begin(), fraction.end(), isDigit);
    if (whole.isEmpty() || !digitsOnly || (point >= 0 && fraction.isEmpty())) {
        return QStringLiteral("%1 is not a duration: write it as 500ms, 2s or 1.5s.").arg(quoted);
    }
    if (unit.isEmpty()) {
        return QStringLiteral("%1 needs a unit: ms, s, min or h, as in 500ms or 2s.").arg(quoted);
    }
    const qint64 perUnit = unitLength(unit);
    if (perUnit == 0) {
        return QStringLiteral("%1 has an unknown unit: use ms, s, min or h, as in 500ms or 10min.")
            .arg(quoted);
    }

    // Milliseconds per unit and digit of the fraction; saturated above the longest duration,
    // so digits of any length are read to their end.
    constexpr qint64 Saturated = LongestDuration.count() + 1;
    qint64 value = 0;
    for (const QChar c : whole) {
        value = std::min(value * 10 + (c.unicode() - u'0'), Saturated);
    }
    value = std::min(value * perUnit, Saturated);
    qint64 step = perUnit;
    for (const QChar c : fraction) {
        const qint64 digit = c.unicode() - u'0';
        if (step % 10 != 0) {
            if (digit != 0) {
                return QStringLiteral("%1 is finer than a millisecond: durations are whole "
                                      "milliseconds.")
                    .arg(quoted);
            }
            continue;
        }
        step /= 10;
        value = std::min(value + digit * step, Saturated);
    }
    if (value == 0) {
        return QStringLiteral("%1 is no time at all: a duration must last at least 1ms.")
            .arg(quoted);
    }
    if (value > LongestDuration.count()) {
        return QStringLiteral("%1 is too long: the longest duration is %2ms (about 24 days).")
            .arg(quoted)
            .arg(LongestDuration.count());
    }
    return Milliseconds(value);
}

QString durationText(Milliseconds duration)
{
    const qint64 ms = duration.count();
    if (ms % 1000 == 0) {
        return QStringLiteral("%1 s").arg(ms / 1000);
    }
    if (ms < 1000) {
        return QStringLiteral("%1 ms").arg(ms);
    }
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'g', 12);
}

} // namespace varnok
