// The bridge's serial side on a real pty: only each relay's newest command waits, and commands
// are sent one per turn of the event loop so that other sockets are served between them.
#include "commandqueue.h"
#include "stuckline.h"
#include "testpty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>

#include <unistd.h>

using namespace varnok;
using namespace std::chrono_literals;

class TestCommandQueue : public QObject
{
    Q_OBJECT

private slots:
    void newestCommandPerRelayWaits_data();
    void newestCommandPerRelayWaits();
    void floodIsToldWhileItLasts();
    void otherSocketsAreServedBetweenCommands();
    void commandsNeedAnOpenPort();
    void lineNoiseIsNoReading();
    void stuckBoardKeepsTheNewestCommands();
    void vanishedDeviceIsToldOnce_data();
    void vanishedDeviceIsToldOnce();
};

namespace {

// Sets written as "1+ 2- 1+": relay 1 ON, relay 2 OFF, relay 1 ON, all before the loop runs;
// a "|" lets every waiting command go out first.
struct Step
{
    int outputIndex = -1; // -1: wait until nothing waits
    OutputAction action = OutputAction::Off;
};

QList<Step> steps(const QString &sets)
{
    QList<Step> parsed;
    for (const QString &word : sets.split(u' ', Qt::SkipEmptyParts)) {
        if (word == u"|") {
            parsed << Step{};
        } else {
            parsed << Step{word.left(1).toInt() - 1,
                           word.endsWith(u'+') ? OutputAction::On : OutputAction::Off};
        }
    }
    return parsed;
}

} // namespace

void TestCommandQueue::newestCommandPerRelayWaits_data()
{
    QTest::addColumn<QString>("sets");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("replaced");
    QTest::addColumn<QString>("perRelay");

    QTest::newRow("one set per relay, in the order they came")
        << "1+ 2- 3+ 4-" << QByteArray("O1A\rO2D\rO3A\rO4D\r") << 0 << QString();
    QTest::newRow("a burst on one relay ends in the state last asked")
        << "1+ 1- 1+ 1-" << QByteArray("O1D\r") << 3 << "relay 1: 3";
    QTest::newRow("the same state twice goes out once")
        << "2+ 2+" << QByteArray("O2A\r") << 1 << "relay 2: 1";
    QTest::newRow("a newer set takes its relay's place in the line")
        << "1+ 2+ 1-" << QByteArray("O1D\rO2A\r") << 1 << "relay 1: 1";
    QTest::newRow("bursts on all four relays, interleaved")
        << "1+ 2+ 3+ 4+ 1- 2- 3- 4- 1+ 3+" << QByteArray("O1A\rO2D\rO3A\rO4D\r") << 6
        << "relay 1: 2, relay 2: 1, relay 3: 2, relay 4: 1";
    QTest::newRow("twenty sets in one go")
        << "1- 2+ 3+ 4- 1+ 2+ 3- 4+ 1+ 2- 3+ 4+ 1- 2+ 3+ 4- 1+ 2+ 3- 4+"
        << QByteArray("O1A\rO2A\rO3D\rO4A\r") << 16
        << "relay 1: 4, relay 2: 4, relay 3: 4, relay 4: 4";
    QTest::newRow("a command that went out is not taken back")
        << "1+ | 1- 1+ 1-" << QByteArray("O1A\rO1D\r") << 2 << "relay 1: 2";
    // The board does not report its relays: a set is sent even when the last one asked the same.
    QTest::newRow("a set after its relay's command went out is sent again")
        << "3+ | 3+ | 3+" << QByteArray("O3A\rO3A\rO3A\r") << 0 << QString();
}

// Every case ends with a marker set, so the bytes before it are all that went out; each command
// sent is told once, as it leaves, and the replaced ones are counted in one line.
void TestCommandQueue::newestCommandPerRelayWaits()
{
    QFETCH(QString, sets);
    QFETCH(QByteArray, wire);
    QFETCH(int, replaced);
    QFETCH(QString, perRelay);

    Pty pty;
    CommandQueue queue(pty.slavePath());
    queue.start();
    QVERIFY(queue.isOpen());
    QSignalSpy sent(&queue, &CommandQueue::commandSent);
    QSignalSpy logged(&queue, &CommandQueue::logged);

    qsizetype taken = 0;
    int answeredReplaced = 0;
    for (const Step &step : steps(sets)) {
        if (step.outputIndex < 0) {
            QTRY_COMPARE_WITH_TIMEOUT(sent.size(), taken, testing::Patience);
            continue;
        }
        switch (queue.enqueue(step.outputIndex, step.action)) {
        case CommandQueue::Queued::Yes:
            ++taken;
            break;
        case CommandQueue::Queued::Replaced:
            ++answeredReplaced;
            break;
        case CommandQueue::Queued::Closed:
            QFAIL("the port is open");
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), taken, testing::Patience);
    QCOMPARE(queue.enqueue(3, OutputAction::Off), CommandQueue::Queued::Yes);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), taken + 1, testing::Patience);
    QCOMPARE(pty.readExactly(wire.size() + 4, 10s), wire + "O4D\r");

    // What the bridge publishes as the relays' states is what went out, command by command.
    QByteArray reported;
    for (const QList<QVariant> &command : sent.mid(0, taken)) {
        const OutputCommand bytes =
            outputCommand(command.at(0).toInt(), qvariant_cast<OutputAction>(command.at(1)));
        reported += QByteArray(bytes.data(), qsizetype(bytes.size()));
    }
    QCOMPARE(reported, wire);
    QCOMPARE(answeredReplaced, replaced);
    QCOMPARE(queue.replacedCommands(), quint64(replaced));
    if (replaced > 0) {
        QTRY_COMPARE_WITH_TIMEOUT(logged.size(), 1, testing::Patience);
        QCOMPARE(logged.first().first().toString(),
                 QStringLiteral("%1 command(s) were replaced by a newer one for the same relay "
                                "before they could go out, and not sent (%2).")
                     .arg(replaced)
                     .arg(perRelay));
    }
}

// Sets for one relay as fast as they go, for longer than the interval: the count is told while
// the flood goes on, not only once it is over.
void TestCommandQueue::floodIsToldWhileItLasts()
{
    Pty pty;
    CommandQueue queue(pty.slavePath());
    queue.setPause([] {});
    queue.start();
    QVERIFY(queue.isOpen());
    QSignalSpy logged(&queue, &CommandQueue::logged);
    QSignalSpy sent(&queue, &CommandQueue::commandSent);

    std::atomic<bool> reading{true};
    std::thread board([&] {
        while (reading) {
            pty.readFor(10ms);
        }
    });
    quint64 replacedWhenTold = 0;
    const QDeadlineTimer deadline(CommandQueue::NoteInterval + testing::PatienceTime);
    while (logged.isEmpty() && !deadline.hasExpired()) {
        for (int i = 0; i < 10; ++i) {
            queue.enqueue(0, i % 2 ? OutputAction::On : OutputAction::Off);
        }
        replacedWhenTold = queue.replacedCommands();
        QCoreApplication::processEvents();
    }
    reading = false;
    board.join();
    QCOMPARE(logged.size(), 1);
    QVERIFY(sent.size() > 0);
    QCOMPARE(logged.first().first().toString(),
             QStringLiteral("%1 command(s) were replaced by a newer one for the same relay before "
                            "they could go out, and not sent (relay 1: %1).")
                 .arg(replacedWhenTold));
}

// A descriptor that is always readable stands for the MQTT socket: it is served after every
// command, not once the queue is empty.
void TestCommandQueue::otherSocketsAreServedBetweenCommands()
{
    Pty pty;
    CommandQueue queue(pty.slavePath());
    queue.start();
    QVERIFY(queue.isOpen());
    QSignalSpy sent(&queue, &CommandQueue::commandSent);

    int pipe[2];
    QCOMPARE(::pipe(pipe), 0);
    QCOMPARE(::write(pipe[1], "x", 1), ssize_t(1));
    QSocketNotifier socket(pipe[0], QSocketNotifier::Read);
    QList<qsizetype> sentWhenServed;
    connect(&socket, &QSocketNotifier::activated, this, [&] {
        sentWhenServed << sent.size();
        socket.setEnabled(sent.size() < OutputCount);
    });

    for (int k = 0; k < OutputCount; ++k) {
        QCOMPARE(queue.enqueue(k, OutputAction::On), CommandQueue::Queued::Yes);
    }
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), OutputCount, testing::Patience);
    QCOMPARE(pty.readExactly(4 * OutputCount, 10s).size(), 4 * OutputCount);
    ::close(pipe[0]);
    ::close(pipe[1]);

    QVERIFY2(sentWhenServed.size() >= OutputCount,
             qPrintable(QString::number(sentWhenServed.size())));
    QVERIFY(sentWhenServed.first() <= 1);
    for (qsizetype i = 1; i < sentWhenServed.size(); ++i) {
        QVERIFY2(sentWhenServed[i] - sentWhenServed[i - 1] <= 1,
                 qPrintable(QStringLiteral("%1 commands between two turns")
                                .arg(sentWhenServed[i] - sentWhenServed[i - 1])));
    }
}

void TestCommandQueue::commandsNeedAnOpenPort()
{
    // A name of this test's own: the lock file taken before opening is named after it.
    const QString missing =
        QStringLiteral("/dev/ttyUSB-varnok-missing-%1").arg(QCoreApplication::applicationPid());
    CommandQueue queue(missing);
    QSignalSpy logged(&queue, &CommandQueue::logged);
    queue.start();
    QVERIFY(!queue.isOpen());
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().first().toString(),
             QString("Error 203: %1 could not be opened: the device does not exist. Is the cable "
                     "or adapter plugged in? Trying again every 2 s.")
                 .arg(missing));
    QCOMPARE(queue.enqueue(0, OutputAction::On), CommandQueue::Queued::Closed);
}

// A board that ends its lines with CR LF, and noise between them: the readings in place, the
// noise counted and noted once, never passed on as inputs.
void TestCommandQueue::lineNoiseIsNoReading()
{
    Pty pty;
    CommandQueue queue(pty.slavePath());
    queue.start();
    QVERIFY(queue.isOpen());
    QSignalSpy inputs(&queue, &CommandQueue::inputsReceived);
    QSignalSpy skipped(&queue, &CommandQueue::lineSkipped);
    QSignalSpy logged(&queue, &CommandQueue::logged);

    QVERIFY(pty.write(QByteArray("IADAD\r\n\r\nIA\r") + QByteArray("\x00\xff\x1b\r\n", 5) +
                      "IDADA\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(inputs.size(), 2, testing::Patience);
    QCOMPARE(inputs.at(0).at(0).value<InputStates>(), (InputStates{true, false, true, false}));
    QCOMPARE(inputs.at(1).at(0).value<InputStates>(), (InputStates{false, true, false, true}));
    QCOMPARE(skipped.size(), 3);
    QCOMPARE(queue.skippedLines(), quint64(3));
    QCOMPARE(logged.size(), 1);
    QVERIFY2(
        logged.first().first().toString().startsWith(
            QStringLiteral("Skipped a line from %1 that is no status line: ").arg(pty.slavePath())),
        qPrintable(logged.first().first().toString()));
}

// Nobody reads the far end. The command in progress waits at the character the system refused,
// without holding the event loop; newer sets take the waiting commands' places; nothing counts as
// sent; the stall is told once, with what waits. Once the far end reads, the newest commands go
// out and the queue is available again.
void TestCommandQueue::stuckBoardKeepsTheNewestCommands()
{
    Pty pty;
    StuckLine line(pty, StuckLine::Kind::FarEndNotReading);
    QVERIFY(line.isStuck());
    CommandQueue queue(pty.slavePath());
    queue.setPause([] {});
    queue.start();
    QVERIFY(queue.isAvailable());
    QSignalSpy logged(&queue, &CommandQueue::logged);
    QSignalSpy stalled(&queue, &CommandQueue::stalled);
    QSignalSpy resumed(&queue, &CommandQueue::resumed);
    QSignalSpy sent(&queue, &CommandQueue::commandSent);

    QCOMPARE(queue.enqueue(0, OutputAction::On), CommandQueue::Queued::Yes);
    QCOMPARE(queue.enqueue(1, OutputAction::Off), CommandQueue::Queued::Yes);
    QVERIFY(stalled.wait(testing::Patience));
    QVERIFY(!queue.isAvailable());
    QCOMPARE(queue.enqueue(0, OutputAction::Off), CommandQueue::Queued::Replaced);
    QCOMPARE(queue.enqueue(1, OutputAction::On), CommandQueue::Queued::Replaced);
    QTest::qWait(100); // the loop runs on, and nothing leaves
    QCOMPARE(stalled.size(), 1);
    QVERIFY(sent.isEmpty());
    QVERIFY(!logged.isEmpty());
    QCOMPARE(logged.first().first().toString(),
             QStringLiteral("Error 303: %1 is not taking characters: the line took none for "
                            "0.5 s. Waiting: relay 1 ON (the system took 0 of its 4 bytes; 4 "
                            "waited), relay 2 OFF. The board is offline until its line moves "
                            "again; the newest command for each relay waits until then.")
                 .arg(pty.slavePath()));

    const FreedLater board(pty, line, 0ms);
    QVERIFY(resumed.wait(testing::Patience));
    QVERIFY(queue.isAvailable());
    QCOMPARE(board.waitFor(8), QByteArray("O1D\rO2A\r"));
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0], (QVariantList{0, QVariant::fromValue(OutputAction::Off)}));
    QCOMPARE(sent[1], (QVariantList{1, QVariant::fromValue(OutputAction::On)}));
    QVERIFY(std::any_of(logged.cbegin(), logged.cend(), [](const QVariantList &line) {
        return line.first().toString().startsWith("The board takes characters again");
    }));
}

void TestCommandQueue::vanishedDeviceIsToldOnce_data()
{
    QTest::addColumn<int>("waiting");
    QTest::newRow("idle") << 0;
    QTest::newRow("while sending") << 3;
}

// The far end goes away, idle or with commands on their way: one line tells the serial layer's
// reason with the bridge's advice, and the commands that could not go are counted in another.
void TestCommandQueue::vanishedDeviceIsToldOnce()
{
    QFETCH(int, waiting);

    Pty pty;
    CommandQueue queue(pty.slavePath());
    // Gone between two characters of the first command, when there is one.
    queue.setPause([&pty] { pty.closeMaster(); });
    queue.start();
    QVERIFY(queue.isOpen());
    QSignalSpy logged(&queue, &CommandQueue::logged);
    QSignalSpy closed(&queue, &CommandQueue::closed);
    for (int i = 0; i < waiting; ++i) {
        QCOMPARE(queue.enqueue(i, OutputAction::On), CommandQueue::Queued::Yes);
    }
    if (!waiting) {
        pty.closeMaster();
    }
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, testing::Patience);
    QTest::qWait(100);

    QStringList lines;
    for (const QList<QVariant> &line : logged) {
        lines << line.first().toString();
    }
    QCOMPARE(lines.count(), waiting ? 2 : 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("Error 304: ") + pty.slavePath()) &&
                 lines.first().endsWith(" Trying again every 2 s."),
             qPrintable(lines.join(u'\n')));
    if (waiting) {
        QCOMPARE(lines.last(), QStringLiteral("%1 waiting command(s) dropped.").arg(waiting));
    }
}

QTEST_GUILESS_MAIN(TestCommandQueue)
#include "tst_commandqueue.moc"
