#include "boardrunner.h"
#include "pseudoterminal.h"
#include "serialdevice.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr auto Help = "Type 1, 2, 3 or 4 and Enter to toggle that input by hand (it then no "
                      "longer follows its relay). Ctrl+C or Ctrl+D quits.";

void printLine(QByteArrayView text)
{
    std::fwrite(text.data(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printError(const QString &message)
{
    std::fprintf(stderr, "varnok-board-sim: %s\n", qPrintable(message));
}

// "O2A\r" becomes "<- O2A": the carriage return would send the terminal's cursor home.
QByteArray shown(const char *direction, const QByteArray &bytes)
{
    return direction + bytes.chopped(bytes.endsWith('\r') ? 1 : 0);
}

// Blocked before any thread starts, so they arrive only through the descriptor.
int openSignalDescriptor()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        return -1;
    }
    return signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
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

} // namespace

int main(int argc, char *argv[])
{
    // Checked before anything opens a descriptor that could take the free number 0. Without a
    // standard input (not even /dev/null) the board runs until a signal stops it.
    const bool hasInput = ::fcntl(STDIN_FILENO, F_GETFD) != -1;
    const int signalFd = openSignalDescriptor();
    const auto closeSignalFd = qScopeGuard([signalFd] {
        if (signalFd >= 0) {
            ::close(signalFd);
        }
    });
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnok-board-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulates the Varnok relay board on a serial line. Without DEVICE it "
                       "creates a pseudo-terminal and prints its path.\n") +
        QLatin1StringView(Help));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("DEVICE"),
                                 QStringLiteral("Serial device to run on, e.g. /dev/ttyUSB0."),
                                 QStringLiteral("[DEVICE]"));
    parser.process(app);
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() > 1) {
        printError(QStringLiteral("too many arguments; see --help"));
        return 1;
    }
    if (signalFd < 0) {
        printError(QStringLiteral("cannot watch for signals: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }

    // Declared before the runner, which must let go of the descriptor before it closes.
    std::optional<varnok::PseudoTerminal> terminal;
    std::optional<varnok::SerialDevice> device;
    QString error;
    int lineFd = -1;
    QString linePath;
    if (arguments.isEmpty()) {
        terminal = varnok::PseudoTerminal::open(&error);
        if (terminal) {
            lineFd = terminal->masterFd();
            linePath = terminal->slavePath();
        }
    } else {
        device = varnok::SerialDevice::open(arguments.first(), &error);
        if (device) {
            lineFd = device->fd();
            linePath = device->path();
        }
    }
    if (lineFd < 0) {
        printError(error);
        return 1;
    }

    varnok::BoardRunner runner(lineFd);
    QObject::connect(&runner, &varnok::BoardRunner::commandReceived, &runner,
                     [](const QByteArray &command) { printLine(shown("<- ", command)); });
    QObject::connect(&runner, &varnok::BoardRunner::statusSent, &runner,
                     [](const QByteArray &line) { printLine(shown("-> ", line)); });
    QObject::connect(&runner, &varnok::BoardRunner::failed, &runner, [&](const QString &reason) {
        printError(linePath + QStringLiteral(": ") + reason);
        QCoreApplication::exit(1);
    });

    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [signalFd] {
        signalfd_siginfo info;
        while (::read(signalFd, &info, sizeof info) > 0) {
        }
        QCoreApplication::quit();
    });

    if (hasInput) {
        auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(input, &QSocketNotifier::activated, &app,
                         [&runner, input, typed = QByteArray()]() mutable {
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
                             for (qsizetype end = typed.indexOf('\n'); end >= 0;
                                  end = typed.indexOf('\n')) {
                                 handleTypedLine(runner, typed.first(end));
                                 typed.remove(0, end + 1);
                             }
                         });
    }

    printLine(QByteArrayLiteral("Board on ") + linePath.toLocal8Bit());
    runner.start();
    return QCoreApplication::exec();
}
