#include "boardrunner.h"
#include "programmessage.h"
#include "pseudoterminal.h"
#include "quitonsignal.h"
#include "serialdevice.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr auto Help = "Type 1, 2, 3 or 4 and Enter to toggle that input by hand (it then no "
                      "longer follows its relay). Ctrl+C or Ctrl+D quits.";

// Longer typed lines are no command anyway; only this much of one is kept.
constexpr qsizetype MaxTypedLine = 256;

// Exit statuses: 2 for a bad command line, as in every program of the package; 1 when the board
// cannot run.
constexpr int ExitUsage = 2;
constexpr int ExitFailure = 1;

void printLine(QByteArrayView text)
{
    std::fwrite(text.data(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// "O2A\r" becomes "<- O2A": the carriage return would send the terminal's cursor home.
QByteArray shown(const char *direction, const QByteArray &bytes)
{
    return direction + bytes.chopped(bytes.endsWith('\r') ? 1 : 0);
}

void handleTypedLine(varnok::BoardRunner &runner, QByteArray line)
{
    line = line.trimmed();
    const int number = line.size() == 1 ? line[0] - '0' : 0;
    if (!runner.toggleInput(number)) {
        printLine(Help);
        return;
    }
    printLine(QByteArrayLiteral("input ") + line + " set " +
              (runner.board().input(number) ? "on" : "off") + " by hand");
}

// The DEVICE argument, if any; or the exit status once the command line was refused. --help,
// --help-all and --version print and exit here.
std::variant<QStringList, int> parsedArguments()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulates the Varnok relay board on a serial line. Without DEVICE it "
                       "creates a pseudo-terminal and prints its path.\n") +
        QLatin1StringView(Help));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("DEVICE"),
                                 QStringLiteral("Serial device to run on, e.g. /dev/ttyUSB0."),
                                 QStringLiteral("[DEVICE]"));
    // Parsed rather than processed, so a bad command line ends with the usage status.
    if (!parser.parse(QCoreApplication::arguments())) {
        varnok::printUsageError(parser.errorText());
        return ExitUsage;
    }
    // What is left for it is --help, --help-all and --version, which print and exit.
    parser.process(QCoreApplication::arguments());
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() > 1) {
        varnok::printUsageError(QStringLiteral("Too many arguments: give one DEVICE at most."));
        return ExitUsage;
    }
    return arguments;
}

// The line the board runs on: a new pseudo-terminal, or the device named.
struct Line
{
    std::optional<varnok::PseudoTerminal> terminal;
    std::optional<varnok::SerialDevice> device;
    int fd = -1;
    QString path;
};

void openLine(Line &line, const QStringList &arguments, QString *error)
{
    if (arguments.isEmpty()) {
        line.terminal = varnok::PseudoTerminal::open(error);
        if (line.terminal) {
            line.fd = line.terminal->masterFd();
            line.path = line.terminal->slavePath();
        }
    } else {
        line.device = varnok::SerialDevice::open(arguments.first(), error);
        if (line.device) {
            line.fd = line.device->fd();
            line.path = line.device->path();
        }
    }
}

// Every command and status line printed as it passes; a failed line ends the program.
void showTraffic(varnok::BoardRunner &runner, const QString &linePath)
{
    QObject::connect(&runner, &varnok::BoardRunner::commandReceived, &runner,
                     [](const QByteArray &command) { printLine(shown("<- ", command)); });
    QObject::connect(&runner, &varnok::BoardRunner::statusSent, &runner,
                     [](const QByteArray &line) { printLine(shown("-> ", line)); });
    QObject::connect(&runner, &varnok::BoardRunner::failed, &runner,
                     [linePath](const QString &reason) {
                         varnok::printProgramMessage(linePath + QStringLiteral(": ") + reason);
                         QCoreApplication::exit(ExitFailure);
                     });
}

// Lines typed on standard input toggle inputs; its end quits.
void readTypedLines(varnok::BoardRunner &runner, QCoreApplication &app)
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(
        input, &QSocketNotifier::activated, &app, [&runner, input, typed = QByteArray()]() mutable {
            char buffer[256];
            const ssize_t received = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (received < 0 && (errno == EINTR || errno == EAGAIN)) {
                return;
            }
            if (received <= 0) {
                input->setEnabled(false);
                if (!typed.trimmed().isEmpty()) {
                    handleTypedLine(runner, typed);
                }
                QCoreApplication::quit();
                return;
            }
            typed.append(buffer, received);
            for (qsizetype end = typed.indexOf('\n'); end >= 0; end = typed.indexOf('\n')) {
                handleTypedLine(runner, typed.first(end));
                typed.remove(0, end + 1);
            }
            // A line is one digit; a flood without newlines must not grow
            // the buffer, so only its tail is kept.
            if (typed.size() > MaxTypedLine) {
                typed = typed.last(MaxTypedLine);
            }
        });
}

} // namespace

int main(int argc, char *argv[])
{
    // Checked before anything opens a descriptor that could take the free number 0. Without a
    // standard input (not even /dev/null) the board runs until a signal stops it.
    const bool hasInput = ::fcntl(STDIN_FILENO, F_GETFD) != -1;
    varnok::QuitOnSignal::blockQuitSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnok-board-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNOK_VERSION));

    const auto parsed = parsedArguments();
    if (const int *status = std::get_if<int>(&parsed)) {
        return *status;
    }
    const QStringList &arguments = std::get<QStringList>(parsed);
    // Ctrl+C must put back the device's settings, so a signal has to end the loop.
    varnok::QuitOnSignal quitOnSignal;
    if (!quitOnSignal.isWatching()) {
        varnok::printProgramMessage(
            QStringLiteral("cannot watch for signals: %1").arg(quitOnSignal.failure()));
        return ExitFailure;
    }
    QObject::connect(&quitOnSignal, &varnok::QuitOnSignal::requested, &app,
                     &QCoreApplication::quit);

    // Declared before the runner, which must let go of the descriptor before it closes.
    Line line;
    QString error;
    openLine(line, arguments, &error);
    if (line.fd < 0) {
        varnok::printProgramMessage(error);
        return ExitFailure;
    }

    varnok::BoardRunner runner(line.fd);
    showTraffic(runner, line.path);
    if (hasInput) {
        readTypedLines(runner, app);
    }

    printLine(QByteArrayLiteral("Board on ") + line.path.toLocal8Bit());
    runner.start();
    return QCoreApplication::exec();
}
