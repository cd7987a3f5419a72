#pragma once

#include "clilink.h"
#include "duration.h"
#include "inputsformat.h"
#include "task.h"

#include <QTimer>

namespace varnok::ctl {

// Waits for the board's next status line and prints its inputs once.
class StatusWait : public Task
{
    Q_OBJECT

public:
    StatusWait(CliLink &link, Milliseconds timeout, Format format, QObject *parent = nullptr);

    void start() override;
    void interrupt(int signalNumber) override;

private:
    void stopRunning() override { m_timer.stop(); }

    CliLink &m_link;
    Milliseconds m_timeout;
    Format m_format;
    QTimer m_timer;
};

} // namespace varnok::ctl
