#include "watch.h"

#include "console.h"
#include "exitstatus.h"

#include <chrono>

namespace varnok::ctl {

using namespace std::chrono_literals;

Watch::Watch(BoardLink &link, Format format, bool reconnect, QObject *parent)
    : Task(parent)
    , m_link(link)
    , m_format(format)
    , m_reconnect(reconnect)
{
    // Once a second: soon enough after a replug, and no busy polling while the device is gone.
    m_retry.setInterval(1s);
    connect(&m_retry, &QTimer::timeout, this, &Watch::tryAgain);
    connect(&m_link, &BoardLink::inputsRead, this, &Watch::show);
    connect(&m_link, &BoardLink::lost, this, &Watch::goneAway);
}

void Watch::start()
{
    if (Failure failure = m_link.open()) {
        printError(*failure);
        finish(exitCodeFor(*failure));
    }
}

void Watch::interrupt(int)
{
    m_retry.stop();
    finish(exitCode(ExitStatus::Success)); // a signal is how a watch is meant to end
}

void Watch::show(const InputStates &inputs)
{
    if (hasFinished() || m_shown == inputs) {
        return;
    }
    m_shown = inputs;
    printLine(inputsLine(inputs, QDateTime::currentDateTime(), m_format, true));
}

void Watch::goneAway(const Error &error)
{
    if (hasFinished()) {
        return;
    }
    printError(error);
    if (!m_reconnect) {
        return finish(exitCodeFor(error));
    }
    printMessage(
        QStringLiteral("Waiting for %1 to come back (trying once a second).").arg(m_link.name()));
    m_retry.start();
}

void Watch::tryAgain()
{
    // Every failure here means "not back yet"; only the first loss was worth a message.
    if (m_link.open()) {
        return;
    }
    m_retry.stop();
    printMessage(QStringLiteral("%1 is back; watching again.").arg(m_link.name()));
}

} // namespace varnok::ctl
