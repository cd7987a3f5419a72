#include "console.h"
#include "exitstatus.h"
#include "invocation.h"
#include "programmessage.h"
#include "quitonsignal.h"
#include "runner.h"
#include "standardstreams.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace varnok::ctl;

namespace {

int run(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnok-ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNOK_VERSION));

    const Parsed parsed = parseInvocation(QCoreApplication::arguments());
    if (const auto *shown = std::get_if<ShownText>(&parsed)) {
        return exitCode(printText(shown->text.toLocal8Bit()) ? ExitStatus::Success
                                                             : ExitStatus::OutputFailed);
    }
    if (std::holds_alternative<HelpWithQtOptions>(parsed)) {
        // Qt prints it and ends the program itself; output lost on the way is still a failure.
        // Buffered whole, so a failure shows where finishOutput() tells it. exit() leaves this
        // frame's objects alone, so the buffer outlasts the output.
        std::vector<char> buffer(std::size_t(1) << 16);
        std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size());
        std::atexit([] {
            if (!finishOutput()) {
                std::_Exit(exitCode(ExitStatus::OutputFailed));
            }
        });
        showHelpWithQtOptions(QCoreApplication::arguments().constFirst());
    }
    if (const auto *usage = std::get_if<UsageError>(&parsed)) {
        varnok::printUsageError(usage->message);
        return exitCode(ExitStatus::Usage);
    }
    return runCommand(std::get<Invocation>(parsed));
}

} // namespace

int main(int argc, char *argv[])
{
    varnok::guardStandardStreams();
    varnok::QuitOnSignal::blockQuitSignals();
    const int code = run(argc, argv);
    // Output a script counted on and did not get is a failure, whatever else went well.
    if (!finishOutput() && code == exitCode(ExitStatus::Success)) {
        return exitCode(ExitStatus::OutputFailed);
    }
    return code;
}
