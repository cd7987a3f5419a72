#include "portfield.h"

#include "messagetext.h"

#include <limits>

namespace varnok {
namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

Error notANumber(const QString &text)
{
    if (text.isEmpty()) {
        return {ErrorNumber::PortFieldNotNumber,
                QStringLiteral("The port field is empty: type a port number, such as 1.")};
    }
    return {ErrorNumber::PortFieldNotNumber,
            QStringLiteral("The port field must hold a whole port number, such as 1, not %1.")
                .arg(quotedForMessage(text))};
}

} // namespace

std::variant<qint16, Error> toPortNumber(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    const QStringView number = QStringView(text).sliced(begin, end - begin);

    qsizetype digits = 0;
    bool negative = false;
    if (!number.isEmpty() && (number[0] == u'+' || number[0] == u'-')) {
        negative = number[0] == u'-';
        digits = 1;
    }
    if (digits == number.size()) {
        return notANumber(text);
    }

    // Saturates instead of overflowing, so a field of any length is read to its end.
    constexpr qint64 Saturated = qint64(std::numeric_limits<qint16>::max()) + 2;
    qint64 magnitude = 0;
    for (qsizetype i = digits; i < number.size(); ++i) {
        const char16_t c = number[i].unicode();
        if (c < u'0' || c > u'9') {
            return notANumber(text);
        }
        magnitude = std::min(magnitude * 10 + (c - u'0'), Saturated);
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<qint16>::min() || value > std::numeric_limits<qint16>::max()) {
        return Error{ErrorNumber::PortFieldOutOfRange,
                     QStringLiteral("The port number %1 is out of range: it must lie between "
                                    "-32768 and 32767.")
                         .arg(quotedForMessage(number.toString()))};
    }
    return static_cast<qint16>(value);
}

} // namespace varnok
