#include "brokerswitch.h"

#include "exitstatus.h"

namespace varnok::ctl {

BrokerSwitch::BrokerSwitch(BrokerLink &link, const QList<int> &relays, OutputAction action,
                           QObject *parent)
    : BrokerCommand(link, parent)
{
    const bool on = action == OutputAction::On;
    for (const int relay : relays) {
        m_steps << Step{relay, names().relaySet(relay - 1), (on ? OnPayload : OffPayload).toByteArray(),
                        on ? OnPayload : OffPayload};
    }
    m_bound.setSingleShot(true);
    // A coarse timer may end up to 5 % early, and the bound is told in whole seconds.
    m_bound.setTimerType(Qt::PreciseTimer);
    connect(&m_bound, &QTimer::timeout, this, [this] {
        const Step &step = m_steps[m_done];
        failWith(ExitStatus::NoBridge,
                 QStringLiteral("The bridge of %1 did not confirm %2 on %3 within %4: no %5 "
                                "came on %6. The relay may or may not have been switched.")
                     .arg(boardName(), QString::fromUtf8(step.payload), step.topic,
                          durationText(Milliseconds(ConfirmationBound.count())),
                          QString::fromUtf8(step.confirmation.toByteArray()),
                          names().relayState(step.relay - 1)));
    });
}

BrokerSwitch::BrokerSwitch(BrokerLink &link, int relay, Milliseconds duration, QObject *parent)
    : BrokerSwitch(link, {}, OutputAction::On, parent)
{
    m_steps << Step{relay, names().relayPulse(relay - 1),
                    QByteArray::number(qint64(duration.count())) + "ms", OnPayload};
}

QStringList BrokerSwitch::filters() const
{
    QStringList topics;
    for (const Step &step : m_steps) {
        if (const QString topic = names().relayState(step.relay - 1); !topics.contains(topic)) {
            topics << topic;
        }
    }
    return topics;
}

void BrokerSwitch::interrupt(int signalNumber)
{
    if (!m_waiting) {
        return finish(InterruptedBase + signalNumber); // nothing in progress
    }
    m_interrupted = signalNumber;
}

void BrokerSwitch::boardOnline()
{
    next();
}

void BrokerSwitch::next()
{
    m_waiting = false;
    if (m_interrupted) {
        return finish(InterruptedBase + m_interrupted);
    }
    if (m_done == m_steps.size()) {
        return finish(exitCode(ExitStatus::Success));
    }
    const Step &step = m_steps[m_done];
    m_waiting = true;
    m_bound.start(ConfirmationBound);
    link().publish(step.topic, step.payload);
}

// The state kept from before is no confirmation; nor is another client's command that the
// bridge carried out in between.
void BrokerSwitch::received(const QByteArray &topic, const QByteArray &payload, bool retained)
{
    if (!m_waiting || retained) {
        return;
    }
    const Step &step = m_steps[m_done];
    if (topic != names().relayState(step.relay - 1).toUtf8() || payload != step.confirmation) {
        return;
    }
    m_bound.stop();
    ++m_done;
    next();
}

} // namespace varnok::ctl
