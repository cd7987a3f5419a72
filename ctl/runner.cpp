#include "runner.h"

#include "brokerrunner.h"
#include "clilink.h"
#include "console.h"
#include "exitstatus.h"
#include "portadvice.h"
#include "portlisting.h"
#include "portprobe.h"
#include "programmessage.h"
#include "pulse.h"
#include "quitonsignal.h"
#include "statuswait.h"
#include "watch.h"

#include <QCoreApplication>

namespace varnok::ctl {
namespace {

void warnIfUnwatched(const QuitOnSignal &quitOnSignal)
{
    if (!quitOnSignal.isWatching()) {
        printProgramMessage(QStringLiteral("Cannot watch for signals (%1): Ctrl+C will end the program "
                                    "at once.")
                         .arg(quitOnSignal.failure()));
    }
}

int printListing(const QList<PortEntry> &entries, Format format)
{
    const QByteArray listing =
        format == Format::Text ? portsText(entries) : portsJson(entries, format);
    return exitCode(printText(listing) ? ExitStatus::Success : ExitStatus::OutputFailed);
}

// Listens on every listed port, or on the one device given. An interrupted probe prints
// nothing: a port it had no time to hear from would read as one without a board.
int probePorts(const PortChoice &port, Milliseconds timeout, Format format)
{
    const auto *given = std::get_if<QString>(&port);
    QList<PortEntry> entries = given ? QList{givenDeviceEntry(*given)} : systemPortEntries();
    QuitOnSignal quitOnSignal;
    warnIfUnwatched(quitOnSignal);
    if (const int signalNumber = probePorts(entries, timeout, quitOnSignal)) {
        return InterruptedBase + signalNumber;
    }
    const int status = printListing(entries, format);
    // The one device asked for that cannot be opened fails as any command's port does.
    const PortProbe &probe = entries.constFirst().probe;
    if (given && probe.error && status == exitCode(ExitStatus::Success)) {
        return exitCodeFor(*probe.error);
    }
    return status;
}

// The commands go out one after the other before anything else runs, each one until it has
// left the line. A signal is looked at between two commands: the one in progress has left or
// been given up by then, so none is ever cut in half, and the rest are not sent. The program
// ends only once the line has taken what was sent, or says that it did not.
int switchRelays(CliLink &link, const QList<int> &relays, OutputAction action)
{
    QuitOnSignal quitOnSignal;
    warnIfUnwatched(quitOnSignal);
    if (Failure failure = link.open()) {
        printProgramError(*failure, portAdvice(*failure));
        return exitCodeFor(*failure);
    }
    for (const int relay : relays) {
        Failure failure = link.send(relay, action);
        if (!failure) {
            failure = link.drain();
        }
        if (failure) {
            printProgramError(*failure);
            return exitCodeFor(*failure);
        }
        if (const int signalNumber = quitOnSignal.takePending()) {
            return InterruptedBase + signalNumber;
        }
    }
    return exitCode(ExitStatus::Success);
}

} // namespace

int runTask(Task &task)
{
    QuitOnSignal quitOnSignal;
    warnIfUnwatched(quitOnSignal);
    QObject::connect(&quitOnSignal, &QuitOnSignal::requested, &task, &Task::interrupt);
    QObject::connect(&task, &Task::finished, QCoreApplication::instance(), &QCoreApplication::exit,
                     Qt::QueuedConnection);
    // Started from the loop, so a task that ends at once still ends the loop.
    QMetaObject::invokeMethod(
        &task,
        [&task] {
            if (!task.hasFinished()) {
                task.start();
            }
        },
        Qt::QueuedConnection);
    return QCoreApplication::exec();
}

int runCommand(const Invocation &invocation)
{
    if (invocation.broker) {
        return runBrokerCommand(invocation);
    }
    const Format format = invocation.format;
    switch (invocation.command) {
    case Command::Ports:
        return invocation.probe ? probePorts(invocation.port, invocation.timeout, format)
                                : printListing(systemPortEntries(), format);
    case Command::On:
    case Command::Off: {
        CliLink link(invocation.port);
        return switchRelays(link, invocation.relays,
                            invocation.command == Command::On ? OutputAction::On
                                                              : OutputAction::Off);
    }
    case Command::Pulse: {
        CliLink link(invocation.port);
        Pulse pulse(link, invocation.relays.constFirst(), invocation.duration);
        return runTask(pulse);
    }
    case Command::Status: {
        CliLink link(invocation.port);
        StatusWait status(link, invocation.timeout, format);
        return runTask(status);
    }
    case Command::Watch: {
        CliLink link(invocation.port);
        Watch watch(link, format, invocation.reconnect);
        return runTask(watch);
    }
    }
    return exitCode(ExitStatus::Usage);
}

} // namespace varnok::ctl
