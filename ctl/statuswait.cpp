#include "statuswait.h"

#include "console.h"
#include "exitstatus.h"
#include "programmessage.h"

namespace varnok::ctl {

StatusWait::StatusWait(CliLink &link, Milliseconds timeout, Format format, QObject *parent)
    : Task(parent)
    , m_link(link)
    , m_timeout(timeout)
    , m_format(format)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        printProgramMessage(QStringLiteral("No status line came from %1 within %2.")
                         .arg(m_link.name(), durationText(m_timeout)));
        finish(exitCode(ExitStatus::NoStatusLine));
    });
    connect(&m_link, &CliLink::inputsRead, this, [this](const InputStates &inputs) {
        if (hasFinished()) {
            return;
        }
        const bool written =
            printLine(inputsLine(inputs, QDateTime::currentDateTime(), m_format, false));
        finish(exitCode(written ? ExitStatus::Success : ExitStatus::OutputFailed));
    });
    failOnLoss(m_link);
}

void StatusWait::start()
{
    if (Failure failure = m_link.open()) {
        return fail(*failure);
    }
    m_timer.start(m_timeout);
}

void StatusWait::interrupt(int signalNumber)
{
    finish(InterruptedBase + signalNumber);
}

} // namespace varnok::ctl
