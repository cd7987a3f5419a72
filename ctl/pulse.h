#pragma once

#include "clilink.h"
#include "duration.h"
#include "task.h"

#include <QTimer>

namespace varnok::ctl {

// Switches a relay on and, after the duration, off. The off command is sent however the pulse
// ends: at its time, or early on a signal, so an interrupted script leaves no relay on. Only a
// device that went away, or a line that does not take the command, can leave it on, and then
// the message says so.
class Pulse : public Task
{
    Q_OBJECT

public:
    Pulse(CliLink &link, int relay, Milliseconds duration, QObject *parent = nullptr);

    void start() override;
    void interrupt(int signalNumber) override;

private:
    void switchOff(int exitCode);
    void stopRunning() override { m_timer.stop(); }
    QString mayStillBeOn() const;

    CliLink &m_link;
    int m_relay;
    Milliseconds m_duration;
    QTimer m_timer;
};

} // namespace varnok::ctl
