#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace varnok {

// While it lives, a stop from the terminal (Ctrl+Z, SIGTSTP) is not carried out at once: it is
// raised as `requested` on the thread that made the object, for a program that has something to
// put right first (a relay to switch off), and stopNow() then stops the process as the signal
// would have, returning once the process is continued (fg, bg, SIGCONT). Where it cannot be
// held, a stop keeps its usual effect.
class HeldStop : public QObject
{
    Q_OBJECT

public:
    explicit HeldStop(QObject *parent = nullptr);
    ~HeldStop() override;

    // Stops the process now; returns once it is continued.
    void stopNow();

signals:
    void requested(int signalNumber);

private:
    void readSignals();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace varnok
