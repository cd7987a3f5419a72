#pragma once

#include "clilink.h"
#include "inputsformat.h"
#include "protocol.h"
#include "readergone.h"
#include "task.h"

#include <QTimer>

#include <optional>

namespace varnok::ctl {

// Prints the inputs of the first status line, then a line whenever they change, until a
// signal ends it. With `reconnect`, a device that goes away, or is not there at the start, is
// looked for once a second and watched when it is there, as a USB adapter is after replugging.
// A failed write to standard output ends it, and so does the end of the pipe's reader when the
// output is a pipe: a loop that reads the lines and breaks ends the program with it.
class Watch : public Task
{
    Q_OBJECT

public:
    Watch(CliLink &link, Format format, bool reconnect, QObject *parent = nullptr);

    void start() override;
    void interrupt(int signalNumber) override;

private:
    void show(const InputStates &inputs);
    void goneAway(const Error &error);
    void tryAgain();
    void stopRunning() override { m_retry.stop(); }

    CliLink &m_link;
    Format m_format;
    bool m_reconnect;
    std::optional<InputStates> m_shown;
    bool m_opened = false;
    QTimer m_retry;
    ReaderGone m_readerGone;
};

} // namespace varnok::ctl
