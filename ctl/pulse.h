#pragma once

#include "clilink.h"
#include "duration.h"
#include "heldstop.h"
#include "task.h"

#include <QTimer>

namespace varnok::ctl {

// Switches a relay on and, once the duration has passed since its on command left the line,
// off. The off command is sent however the pulse ends: at its time, or early on a signal, so an
// interrupted script leaves no relay on. A stop from the terminal (Ctrl+Z) ends the pulse too:
// the relay is switched off before the program stops, and once continued it ends. Only a device
// that went away, or a line that does not take the command, can leave it on, and then the
// message says so.
class Pulse : public Task
{
    Q_OBJECT

public:
    Pulse(CliLink &link, int relay, Milliseconds duration, QObject *parent = nullptr);

    void start() override;
    void interrupt(int signalNumber) override;

private:
    void stopRequested(int signalNumber);
    // Sends the off command and waits for it to leave; false when it did not (told, and ended).
    bool switchOff();
    void stopRunning() override { m_timer.stop(); }
    QString mayStillBeOn() const;

    CliLink &m_link;
    int m_relay;
    Milliseconds m_duration;
    QTimer m_timer;
    HeldStop m_heldStop;
};

} // namespace varnok::ctl
