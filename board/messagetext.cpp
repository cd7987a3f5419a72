#include "messagetext.h"

#include <algorithm>

namespace varnok {
namespace {

// The first word is one of the sentence's own: letters only, then a blank or the end.
bool startsWithPlainWord(const QString &message)
{
    for (const QChar c : message) {
        if (c == u' ') {
            return true;
        }
        if (!c.isLetter()) {
            return false;
        }
    }
    return true;
}

} // namespace

QString asSentences(QString message)
{
    message.replace(u'\n', u' ');
    message = message.trimmed();
    if (message.isEmpty()) {
        return message;
    }
    if (message.front().isLower() && startsWithPlainWord(message)) {
        message.front() = message.front().toUpper();
    }
    if (!message.endsWith(u'.') && !message.endsWith(u'?') && !message.endsWith(u'!')) {
        message += u'.';
    }
    return message;
}

QString errorText(const Error &error)
{
    return QStringLiteral("Error %1: %2").arg(error.code()).arg(error.message);
}

QString quotedForMessage(const QString &text)
{
    constexpr qsizetype Shown = 24;
    QString shown;
    for (const QChar c : QStringView(text).first(std::min(text.size(), Shown))) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    if (text.size() > Shown) {
        shown += QStringLiteral("... (%1 characters)").arg(text.size());
    }
    return u'"' + shown + u'"';
}

} // namespace varnok
