// The bridge's serial side on a real pty: its bounded queue, and commands sent one per turn of
// the event loop so that other sockets are served between them.
#include "boardlink.h"
#include "testpty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>

#include <unistd.h>

using namespace varnok;
using namespace std::chrono_literals;

class TestBoardLink : public QObject
{
    Q_OBJECT

private slots:
    void queueIsBoundedAndSentInOrder();
    void otherSocketsAreServedBetweenCommands();
    void commandsNeedAnOpenPort();
    void lineNoiseIsNoReading();
    void stuckBoardIsToldOnceAndCounted();
    void vanishedDeviceIsToldOnce_data();
    void vanishedDeviceIsToldOnce();
};

void TestBoardLink::queueIsBoundedAndSentInOrder()
{
    Pty pty;
    BoardLink link(pty.slavePath());
    QSignalSpy opened(&link, &BoardLink::opened);
    link.start();
    QCOMPARE(opened.size(), 1);
    QSignalSpy sent(&link, &BoardLink::commandSent);

    // Twenty commands in one go, before the loop runs: sixteen fit, four are refused whole.
    QList<BoardLink::Queued> answers;
    for (int i = 0; i < 20; ++i) {
        answers << link.enqueue(i % 4, i % 3 ? OutputAction::On : OutputAction::Off);
    }
    QCOMPARE(answers.count(BoardLink::Queued::Yes), 16);
    QCOMPARE(answers.mid(16), QList<BoardLink::Queued>(4, BoardLink::Queued::QueueFull));
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 16, testing::Patience);
    QCOMPARE(pty.readExactly(64, 10s), QByteArray("O1D\rO2A\rO3A\rO4D\rO1A\rO2A\rO3D\rO4A\r"
                                                  "O1A\rO2D\rO3A\rO4A\rO1D\rO2A\rO3A\rO4D\r"));
    QCOMPARE(sent.size(), 16);
    QCOMPARE(sent.first().at(0).toInt(), 0);
    QCOMPARE(qvariant_cast<OutputAction>(sent.first().at(1)), OutputAction::Off);

    // Room again once they are out.
    QCOMPARE(link.enqueue(2, OutputAction::On), BoardLink::Queued::Yes);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 17, testing::Patience);
    QCOMPARE(pty.readExactly(4, 10s), QByteArray("O3A\r"));
}

// A descriptor that is always readable stands for the MQTT socket: it is served after every
// command, not once the queue is empty.
void TestBoardLink::otherSocketsAreServedBetweenCommands()
{
    Pty pty;
    BoardLink link(pty.slavePath());
    link.start();
    QVERIFY(link.isOpen());
    QSignalSpy sent(&link, &BoardLink::commandSent);

    int pipe[2];
    QCOMPARE(::pipe(pipe), 0);
    QCOMPARE(::write(pipe[1], "x", 1), ssize_t(1));
    QSocketNotifier socket(pipe[0], QSocketNotifier::Read);
    QList<qsizetype> sentWhenServed;
    connect(&socket, &QSocketNotifier::activated, this, [&] {
        sentWhenServed << sent.size();
        socket.setEnabled(sent.size() < 16);
    });

    for (int i = 0; i < 16; ++i) {
        QCOMPARE(link.enqueue(i % 4, OutputAction::On), BoardLink::Queued::Yes);
    }
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 16, testing::Patience);
    QCOMPARE(pty.readExactly(64, 10s).size(), 64);
    ::close(pipe[0]);
    ::close(pipe[1]);

    QVERIFY2(sentWhenServed.size() >= 16, qPrintable(QString::number(sentWhenServed.size())));
    QVERIFY(sentWhenServed.first() <= 1);
    for (qsizetype i = 1; i < sentWhenServed.size(); ++i) {
        QVERIFY2(sentWhenServed[i] - sentWhenServed[i - 1] <= 1,
                 qPrintable(QStringLiteral("%1 commands between two turns")
                                .arg(sentWhenServed[i] - sentWhenServed[i - 1])));
    }
}

void TestBoardLink::commandsNeedAnOpenPort()
{
    // A name of this test's own: the lock file taken before opening is named after it.
    const QString missing =
        QStringLiteral("/dev/ttyUSB-varnok-missing-%1").arg(QCoreApplication::applicationPid());
    BoardLink link(missing);
    QSignalSpy logged(&link, &BoardLink::logged);
    link.start();
    QVERIFY(!link.isOpen());
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.first().first().toString(),
             QString("Error 203: %1 could not be opened: the device does not exist. Is the cable "
                     "or adapter plugged in? Trying again every 2 s.")
                 .arg(missing));
    QCOMPARE(link.enqueue(0, OutputAction::On), BoardLink::Queued::Closed);
}

// A board that ends its lines with CR LF, and noise between them: the readings in place, the
// noise counted and noted once, never passed on as inputs.
void TestBoardLink::lineNoiseIsNoReading()
{
    Pty pty;
    BoardLink link(pty.slavePath());
    link.start();
    QVERIFY(link.isOpen());
    QSignalSpy inputs(&link, &BoardLink::inputsReceived);
    QSignalSpy skipped(&link, &BoardLink::lineSkipped);
    QSignalSpy logged(&link, &BoardLink::logged);

    QVERIFY(pty.write(QByteArray("IADAD\r\n\r\nIA\r") + QByteArray("\x00\xff\x1b\r\n", 5) +
                      "IDADA\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(inputs.size(), 2, 10000);
    QCOMPARE(inputs.at(0).at(0).value<InputStates>(), (InputStates{true, false, true, false}));
    QCOMPARE(inputs.at(1).at(0).value<InputStates>(), (InputStates{false, true, false, true}));
    QCOMPARE(skipped.size(), 3);
    QCOMPARE(link.skippedLines(), quint64(3));
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().first().toString().startsWith(
                 QStringLiteral("Skipped a line from %1 that is no status line: ")
                     .arg(pty.slavePath())),
             qPrintable(logged.first().first().toString()));
}

// Nobody reads the far end: the line fills, and the port's transmit buffer after it. The first
// refused command is told, the rest are counted, and the link is stalled until the buffer has
// drained.
void TestBoardLink::stuckBoardIsToldOnceAndCounted()
{
    Pty pty;
    BoardLink link(pty.slavePath());
    link.setPause([] {});
    link.start();
    QVERIFY(link.isAvailable());
    QSignalSpy logged(&link, &BoardLink::logged);
    QSignalSpy stalled(&link, &BoardLink::stalled);
    QSignalSpy resumed(&link, &BoardLink::resumed);

    // Commands as fast as they go, until the board has been stalled for a thousand more.
    QSignalSpy sent(&link, &BoardLink::commandSent);
    int refusedAfterStall = 0;
    const QDeadlineTimer deadline(60s);
    while (refusedAfterStall < 1000 && !deadline.hasExpired()) {
        if (link.enqueue(0, OutputAction::On) == BoardLink::Queued::Yes && !stalled.isEmpty()) {
            ++refusedAfterStall;
        }
        QCoreApplication::processEvents();
    }
    QCOMPARE(stalled.size(), 1);
    QVERIFY(!link.isAvailable());
    QTRY_VERIFY(sent.size() > 100);
    QCOMPARE(logged.size(), 1);
    const QString told = logged.first().first().toString();
    QVERIFY2(told.startsWith("Sending relay 1 ON failed: Error 303: ") &&
                 told.contains("The board is offline until it takes characters again"),
             qPrintable(told));

    const qsizetype sentBefore = sent.size();
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += pty.readNow(), !resumed.isEmpty()), 20000);
    QVERIFY(link.isAvailable());
    QCOMPARE(logged.size(), 2);
    QVERIFY2(logged.last().first().toString().startsWith("The board takes characters again; "),
             qPrintable(logged.last().first().toString()));
    QCOMPARE(sent.size(), sentBefore);

    // It is taken again.
    QCOMPARE(link.enqueue(3, OutputAction::Off), BoardLink::Queued::Yes);
    QTRY_COMPARE(sent.size(), sentBefore + 1);
    QTRY_VERIFY((received += pty.readNow()).endsWith("O4D\r"));
}

void TestBoardLink::vanishedDeviceIsToldOnce_data()
{
    QTest::addColumn<int>("waiting");
    QTest::newRow("idle") << 0;
    QTest::newRow("while sending") << 3;
}

// The far end goes away, idle or with commands on their way: one line tells the serial layer's
// reason with the bridge's advice, and the commands that could not go are counted in another.
void TestBoardLink::vanishedDeviceIsToldOnce()
{
    QFETCH(int, waiting);

    Pty pty;
    BoardLink link(pty.slavePath());
    // Gone between two characters of the first command, when there is one.
    link.setPause([&pty] { pty.closeMaster(); });
    link.start();
    QVERIFY(link.isOpen());
    QSignalSpy logged(&link, &BoardLink::logged);
    QSignalSpy closed(&link, &BoardLink::closed);
    for (int i = 0; i < waiting; ++i) {
        QCOMPARE(link.enqueue(i, OutputAction::On), BoardLink::Queued::Yes);
    }
    if (!waiting) {
        pty.closeMaster();
    }
    QTRY_COMPARE(closed.size(), 1);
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

QTEST_GUILESS_MAIN(TestBoardLink)
#include "tst_boardlink.moc"
