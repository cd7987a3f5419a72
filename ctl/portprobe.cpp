#include "portprobe.h"

#include "console.h"
#include "lineassembler.h"
#include "mscomm.h"
#include "protocol.h"
#include "readinglines.h"

#include <QEventLoop>
#include <QTimer>

#include <utility>

namespace varnok::ctl {

void probePorts(QList<PortEntry> &entries, Milliseconds timeout)
{
    QEventLoop loop;
    // Parent of the ports, which close when the call ends.
    QObject ports;
    int listening = 0;
    // Every port is opened without a lock alike; that is said once.
    bool toldUnlocked = false;
    const auto decided = [&listening, &loop] {
        if (--listening == 0) {
            loop.quit();
        }
    };
    for (PortEntry &entry : entries) {
        if (entry.device.isEmpty()) {
            continue;
        }
        auto *comm = new MSComm(&ports);
        QObject::connect(comm, &MSComm::unlocked, comm, [&toldUnlocked](const QString &message) {
            if (!std::exchange(toldUnlocked, true)) {
                printMessage(message);
            }
        });
        if (Failure failure = comm->openDevice(entry.device)) {
            entry.probe = {ProbeFinding::Unavailable, {}, failure};
            continue;
        }
        entry.probe.finding = ProbeFinding::Silent;
        ++listening;
        QObject::connect(comm, &MSComm::OnComm, comm,
                         [comm, &entry, decided, lines = LineAssembler()]() mutable {
                             if (comm->CommEvent() != CommEvents::comEvReceive) {
                                 return;
                             }
                             lines.feedText(comm->Input().toLatin1(), [&](QByteArrayView line) {
                                 if (entry.probe.finding != ProbeFinding::Silent ||
                                     !hasStatusShape(line)) {
                                     return;
                                 }
                                 entry.probe.finding = ProbeFinding::Board;
                                 entry.probe.statusLine = line.toByteArray();
                                 // Closed from the loop, not inside the port's own signal.
                                 QTimer::singleShot(0, comm, [comm] { comm->setPortOpen(false); });
                                 decided();
                             });
                         });
        QObject::connect(comm, &MSComm::lost, comm, [&entry, decided](const Error &error) {
            if (entry.probe.finding == ProbeFinding::Silent) {
                entry.probe = {ProbeFinding::Unavailable, {}, error};
                decided();
            }
        });
    }
    if (listening > 0) {
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

} // namespace varnok::ctl
