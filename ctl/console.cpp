#include "console.h"

#include <cstdio>

namespace varnok::ctl {

void printLine(QByteArrayView line)
{
    std::fwrite(line.data(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printMessage(const QString &message)
{
    std::fprintf(stderr, "varnok-ctl: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

void printError(const Error &error)
{
    printMessage(QStringLiteral("error %1: %2").arg(error.code()).arg(error.message));
}

} // namespace varnok::ctl
