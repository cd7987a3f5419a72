#include "programmessage.h"

#include <QCoreApplication>

#include <cstdio>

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

void print(const QString &line)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(line));
    std::fflush(stderr);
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

void printProgramMessage(const QString &message)
{
    print(asSentences(message));
}

QString usageMessage(const QString &message)
{
    return asSentences(message) + QStringLiteral(" See --help.");
}

void printUsageError(const QString &message)
{
    print(usageMessage(message));
}

} // namespace varnok
