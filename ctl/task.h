#pragma once

#include "error.h"

#include <QObject>
#include <QString>

namespace varnok::ctl {

class CliLink;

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
    // Ends the task; whatever it still had running (its timers) is stopped first.
    void finish(int exitCode);
    // Says `error`, then `consequence` (what it leaves behind) unless empty, and ends with the
    // error's exit status.
    void fail(const Error &error, const QString &consequence = {});
    // Ends the task as fail() does when the link's device goes away while it runs.
    void failOnLoss(CliLink &link, const QString &consequence = {});

private:
    // Stops the task's own timers, so nothing it started runs after its end.
    virtual void stopRunning() {}

    bool m_finished = false;
};

} // namespace varnok::ctl
