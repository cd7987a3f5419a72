#include "portprobe.h"

#include "boardport.h"
#include "console.h"
#include "lineassembler.h"
#include "programmessage.h"
#include "protocol.h"
#include "readinglines.h"

#include <QEventLoop>
#include <QTimer>

#include <utility>

namespace varnok::ctl {

int probePorts(QList<PortEntry> &entries, Milliseconds timeout, QuitOnSignal &quitOnSignal)
{
    int signalNumber = 0;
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
            entry.probe.notProbed = QStringLiteral("the built-in demo board");
            continue;
        }
        auto *port = new BoardPort(&ports);
        QObject::connect(port, &BoardPort::unlocked, port, [&toldUnlocked](const QString &message) {
            if (!std::exchange(toldUnlocked, true)) {
                printProgramMessage(message);
            }
        });
        if (Failure failure = port->open(entry.device)) {
            entry.probe = {ProbeFinding::Unavailable, {}, failure, {}};
            continue;
        }
        entry.probe.finding = ProbeFinding::Silent;
        ++listening;
        QObject::connect(
            port, &BoardPort::received, port,
            [port, &entry, decided, lines = LineAssembler()](const QByteArray &bytes) mutable {
                lines.feedText(bytes, [&](QByteArrayView line) {
                    if (entry.probe.finding != ProbeFinding::Silent || !hasStatusShape(line)) {
                        return;
                    }
                    entry.probe.finding = ProbeFinding::Board;
                    entry.probe.statusLine = line.toByteArray();
                    // Closed from the loop, not inside the port's own signal.
                    QTimer::singleShot(0, port, [port] { port->close(); });
                    decided();
                });
            });
        QObject::connect(port, &BoardPort::lost, port, [&entry, decided](const Error &error) {
            if (entry.probe.finding == ProbeFinding::Silent) {
                entry.probe = {ProbeFinding::Unavailable, {}, error, {}};
                decided();
            }
        });
    }
    if (listening > 0) {
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        QObject::connect(&quitOnSignal, &QuitOnSignal::requested, &loop,
                         [&signalNumber, &loop](int number) {
                             signalNumber = number;
                             loop.quit();
                         });
        loop.exec();
    }
    // One that came while the ports were being opened.
    return signalNumber != 0 ? signalNumber : quitOnSignal.takePending();
}

} // namespace varnok::ctl
