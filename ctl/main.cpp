#include "console.h"
#include "exitstatus.h"
#include "invocation.h"
#include "quitonsignal.h"
#include "runner.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    varnok::QuitOnSignal::blockQuitSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnok-ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNOK_VERSION));

    using namespace varnok::ctl;
    const Parsed parsed = parseInvocation(QCoreApplication::arguments());
    if (const auto *shown = std::get_if<ShownText>(&parsed)) {
        std::fputs(shown->text.toLocal8Bit().constData(), stdout);
        return exitCode(ExitStatus::Success);
    }
    if (const auto *usage = std::get_if<UsageError>(&parsed)) {
        printMessage(usage->message);
        return exitCode(ExitStatus::Usage);
    }
    return runCommand(std::get<Invocation>(parsed));
}
