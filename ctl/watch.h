#pragma once

#include "boardlink.h"
#include "inputsformat.h"
#include "protocol.h"
#include "task.h"

#include <QTimer>

#include <optional>

namespace varnok::ctl {

// Prints the inputs of the first status line, then a line whenever they change, until a
// signal ends it. With `reconnect`, a device that goes away is looked for once a second and
// watched again when it is back, as a USB adapter is after replugging.
class Watch : public Task
{
    Q_OBJECT

public:
    Watch(BoardLink &link, Format format, bool reconnect, QObject *parent = nullptr);

    void start() override;
    void interrupt(int signalNumber) override;

private:
    void show(const InputStates &inputs);
    void goneAway(const Error &error);
    void tryAgain();

    BoardLink &m_link;
    Format m_format;
    bool m_reconnect;
    std::optional<InputStates> m_shown;
    QTimer m_retry;
};

} // namespace varnok::ctl
