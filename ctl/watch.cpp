#include "watch.h"

#include "console.h"
#include "exitstatus.h"
#include "programmessage.h"

#include <chrono>

#include <unistd.h>

namespace varnok::ctl {

using namespace std::chrono_literals;

Watch::Watch(CliLink &link, Format format, bool reconnect, QObject *parent)
    : Task(parent)
    , m_link(link)
    , m_format(format)
    , m_reconnect(reconnect)
    , m_readerGone(STDOUT_FILENO)
{
    // Once a second: soon enough after a replug, and no busy polling while the device is gone.
    m_retry.setInterval(1s);
    connect(&m_retry, &QTimer::timeout, this, &Watch::tryAgain);
    connect(&m_link, &CliLink::inputsRead, this, &Watch::show);
    if (m_reconnect) {
        connect(&m_link, &CliLink::lost, this, &Watch::goneAway);
    } else {
        failOnLoss(m_link);
    }
    // Nothing was lost: every line went to the pipe, and its reader has had what it wanted.
    connect(&m_readerGone, &ReaderGone::gone, this,
            [this] { finish(exitCode(ExitStatus::Success)); });
}

// A device that is not there yet (unplugged, or its number not listed) is waited for as after
// a loss; any other failure at the start is a mistake to show at once.
void Watch::start()
{
    Failure failure = m_link.open();
    if (!failure) {
        m_opened = true;
        return;
    }
    const bool absent = failure->number == ErrorNumber::DeviceMissing ||
                        failure->number == ErrorNumber::PortNumberRefused;
    if (!m_reconnect || !absent) {
        return fail(*failure);
    }
    printProgramError(*failure, QStringLiteral("Waiting for it to appear (trying once a second)."));
    m_retry.start();
}

void Watch::interrupt(int)
{
    finish(exitCode(ExitStatus::Success)); // a signal is how a watch is meant to end
}

void Watch::show(const InputStates &inputs)
{
    if (hasFinished() || m_shown == inputs) {
        return;
    }
    m_shown = inputs;
    if (!printLine(inputsLine(inputs, QDateTime::currentDateTime(), m_format, true))) {
        finish(exitCode(ExitStatus::OutputFailed));
    }
}

void Watch::goneAway(const Error &error)
{
    if (hasFinished()) {
        return;
    }
    // One line for the loss, as for the return.
    printProgramError(error, QStringLiteral("Waiting for %1 to come back (trying once a second).")
                                 .arg(m_link.name()));
    m_retry.start();
}

void Watch::tryAgain()
{
    // Every failure here means "not back yet"; only the first loss was worth a message.
    if (m_link.open()) {
        return;
    }
    m_retry.stop();
    printProgramMessage(m_opened ? QStringLiteral("%1 is back; watching again.").arg(m_link.name())
                          : QStringLiteral("%1 is there; watching.").arg(m_link.name()));
    m_opened = true;
}

} // namespace varnok::ctl
