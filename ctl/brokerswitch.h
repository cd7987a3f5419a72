#pragma once

#include "brokercommand.h"
#include "duration.h"
#include "protocol.h"

#include <QList>
#include <QTimer>

#include <chrono>

namespace varnok::ctl {

// How long the bridge has to publish the relay's state after a command.
inline constexpr std::chrono::milliseconds ConfirmationBound{5000};

// on, off and pulse through the broker: one command after the other, each published at QoS 1
// and done only when the bridge publishes the relay's state that follows it. A pulse is the
// bridge's own (its pulse topic): done once the relay is on, and its off comes from the bridge,
// whatever happens to this program. A signal stops after the command in progress.
class BrokerSwitch : public BrokerCommand
{
    Q_OBJECT

public:
    // on or off of `relays` (1 to 4), in order.
    BrokerSwitch(BrokerLink &link, const QList<int> &relays, OutputAction action,
                 QObject *parent = nullptr);
    // A pulse of `relay` for `duration`.
    BrokerSwitch(BrokerLink &link, int relay, Milliseconds duration, QObject *parent = nullptr);

    void interrupt(int signalNumber) override;

protected:
    QStringList filters() const override;
    void boardOnline() override;
    void received(const QByteArray &topic, const QByteArray &payload, bool retained) override;

private:
    struct Step
    {
        int relay; // 1 to 4
        QString topic;
        QByteArray payload;
        QByteArrayView confirmation; // the state that confirms it
    };

    void next();
    void stopRunning() override { m_bound.stop(); }

    QList<Step> m_steps;
    qsizetype m_done = 0;
    bool m_waiting = false;
    int m_interrupted = 0;
    QTimer m_bound;
};

} // namespace varnok::ctl
