#include "pulse.h"

#include "console.h"
#include "exitstatus.h"

namespace varnok::ctl {

Pulse::Pulse(CliLink &link, int relay, Milliseconds duration, QObject *parent)
    : Task(parent)
    , m_link(link)
    , m_relay(relay)
    , m_duration(duration)
{
    // A coarse timer may fire up to 5 % early; a pulse must never be shorter than asked.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (switchOff()) {
            finish(exitCode(ExitStatus::Success));
        }
    });
    connect(&m_heldStop, &HeldStop::requested, this, &Pulse::stopRequested);
    failOnLoss(m_link, mayStillBeOn());
}

QString Pulse::mayStillBeOn() const
{
    return QStringLiteral("Relay %1 could not be switched off and may still be on.").arg(m_relay);
}

// The pulse is timed from the moment its on command has left the line, not from when it was
// written: a line that held it back must not make the pulse shorter.
void Pulse::start()
{
    if (Failure failure = m_link.open()) {
        return fail(*failure);
    }
    if (Failure failure = m_link.send(m_relay, OutputAction::On)) {
        return fail(*failure);
    }
    if (Failure failure = m_link.drain()) {
        // A device that went away may have taken the on command before it went: nothing waits
        // any more, but the relay may be on. A line that is still there may yet send it.
        if (failure->number == ErrorNumber::DeviceLost) {
            return fail(*failure, mayStillBeOn());
        }
        return fail(*failure, QStringLiteral("Relay %1 may be switched on later, if the line "
                                             "takes what waited, and then stays on.")
                                  .arg(m_relay));
    }
    m_timer.start(m_duration);
}

void Pulse::interrupt(int signalNumber)
{
    if (!m_timer.isActive()) {
        return finish(InterruptedBase + signalNumber); // before the relay was switched on
    }
    if (switchOff()) {
        finish(InterruptedBase + signalNumber);
    }
}

// A stop would leave the relay on for as long as the program stays stopped: it is switched off
// first, and the pulse is over once the program is continued.
void Pulse::stopRequested(int signalNumber)
{
    if (hasFinished() || !m_timer.isActive()) {
        return m_heldStop.stopNow();
    }
    if (switchOff()) {
        m_heldStop.stopNow();
        finish(InterruptedBase + signalNumber);
    }
}

// The off command counts as sent once the line has taken it.
bool Pulse::switchOff()
{
    m_timer.stop();
    Failure failure = m_link.send(m_relay, OutputAction::Off);
    if (!failure) {
        failure = m_link.drain();
    }
    if (failure) {
        fail(*failure, mayStillBeOn());
        return false;
    }
    return true;
}

} // namespace varnok::ctl
