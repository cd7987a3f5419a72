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
    connect(&m_timer, &QTimer::timeout, this, [this] { switchOff(exitCode(ExitStatus::Success)); });
    failOnLoss(m_link, mayStillBeOn());
}

QString Pulse::mayStillBeOn() const
{
    return QStringLiteral("Relay %1 could not be switched off and may still be on.").arg(m_relay);
}

void Pulse::start()
{
    if (Failure failure = m_link.open()) {
        return fail(*failure);
    }
    if (Failure failure = m_link.send(m_relay, OutputAction::On)) {
        return fail(*failure);
    }
    m_timer.start(m_duration);
}

void Pulse::interrupt(int signalNumber)
{
    if (m_timer.isActive()) {
        switchOff(InterruptedBase + signalNumber);
    } else {
        finish(InterruptedBase + signalNumber); // before the relay was switched on
    }
}

// The off command counts as sent once the line has taken it.
void Pulse::switchOff(int exitCode)
{
    m_timer.stop();
    Failure failure = m_link.send(m_relay, OutputAction::Off);
    if (!failure) {
        failure = m_link.drain();
    }
    if (failure) {
        return fail(*failure, mayStillBeOn());
    }
    finish(exitCode);
}

} // namespace varnok::ctl
