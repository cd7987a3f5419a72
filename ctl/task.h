#pragma once

#include <QObject>

namespace varnok::ctl {

// A command that runs in the event loop: a pulse, a wait for a status line, a watch. It ends
// once, with the exit status, however many events would end it.
class Task : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;
    // A signal that would end the program arrived (see QuitOnSignal); each task ends in its own
    // way.
    virtual void interrupt(int signalNumber) = 0;
    bool hasFinished() const { return m_finished; }

signals:
    void finished(int exitCode);

protected:
    void finish(int exitCode);

private:
    bool m_finished = false;
};

} // namespace varnok::ctl
