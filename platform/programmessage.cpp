#include "programmessage.h"

#include <QCoreApplication>

#include <cstdio>

namespace varnok {
namespace {

void print(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void printWithName(const QString &line)
{
    print(QCoreApplication::applicationName() + QStringLiteral(": ") + line);
}

} // namespace

void printProgramMessage(const QString &message)
{
    printWithName(asSentences(message));
}

void printProgramError(const Error &error, const QString &advice)
{
    const QString told = asSentences(errorText(error));
    printWithName(advice.isEmpty() ? told : told + u' ' + asSentences(advice));
}

QString usageMessage(const QString &message)
{
    return asSentences(message) + QStringLiteral(" See --help.");
}

void printUsageError(const QString &message)
{
    printWithName(usageMessage(message));
}

void printLogLine(const QString &line)
{
    print(asSentences(line));
}

} // namespace varnok
