#include "demoboard.h"
#include "ptyhelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>

using varnok::DemoBoard;
using namespace varnok::testing;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<DemoBoard> createBoard()
{
    QString error;
    std::unique_ptr<DemoBoard> board = DemoBoard::create(&error);
    if (!board) {
        qWarning("DemoBoard::create failed: %s", qPrintable(error));
    }
    return board;
}

// The notifier that tells the board the panel has written something.
QSocketNotifier *readNotifier(const DemoBoard &board)
{
    for (QSocketNotifier *notifier : board.findChildren<QSocketNotifier *>()) {
        if (notifier->type() == QSocketNotifier::Read) {
            return notifier;
        }
    }
    return nullptr;
}

QStringList openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System);
}

} // namespace

class TestDemoBoard : public QObject
{
    Q_OBJECT

private slots:
    void startLineWaitsRawForThePanel();
    void lineDescriptors();
    void command_data();
    void command();
    void statusLineEverySecond();
    void periodicLineShowsInputToggledByHand();
    void survivesThePanelClosingThePort();
    void fullLineDropsStatusLinesButNeverHalfOfOne();
    void destroyingRemovesTheDeviceAndItsDescriptors();
    void failureNamesItsCauseAndLeavesNothingOpen();
};

void TestDemoBoard::startLineWaitsRawForThePanel()
{
    std::unique_ptr<DemoBoard> board = createBoard();
    QVERIFY(board);
    QVERIFY(board->devicePath().startsWith(QStringLiteral("/dev/pts/")));

    // Opened as a plain device, without setting any mode: the board made it raw already.
    ScopedFd port(openDevice(board->devicePath()));
    QVERIFY(port.get() >= 0);
    termios mode{};
    QCOMPARE(::tcgetattr(port.get(), &mode), 0);
    QCOMPARE(mode.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(mode.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), tcflag_t(0));
    QCOMPARE(mode.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(mode.c_cflag & CSIZE, tcflag_t(CS8));

    QCOMPARE(readLine(port.get()), QByteArray("IDDDD\r"));
}

void TestDemoBoard::command_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<QByteArray>>("commands");
    QTest::addColumn<QList<QByteArray>>("replies");

    using Bytes = QList<QByteArray>;
    QTest::newRow("whole command in one write")
        << Bytes{"O2A\r"} << Bytes{"O2A\r"} << Bytes{"IDADD\r"};
    QTest::newRow("command split after the digit")
        << Bytes{"O2", "A\r"} << Bytes{"O2A\r"} << Bytes{"IDADD\r"};
    QTest::newRow("one byte per write, as the panel sends")
        << Bytes{"O", "2", "A", "\r"} << Bytes{"O2A\r"} << Bytes{"IDADD\r"};
    QTest::newRow("two commands in one write")
        << Bytes{"O2A\rO4A\r"} << Bytes{"O2A\r", "O4A\r"} << Bytes{"IDADD\r", "IDADA\r"};
    QTest::newRow("garbage and a broken command before a command")
        << Bytes{"IADDD\r\nO1X\r", "O2A\r"} << Bytes{"O2A\r"} << Bytes{"IDADD\r"};
}

// Each write waits until the board has read it, so the board really sees the pieces apart.
void TestDemoBoard::command()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<QByteArray>, commands);
    QFETCH(QList<QByteArray>, replies);

    std::unique_ptr<DemoBoard> board = createBoard();
    QVERIFY(board);
    QSocketNotifier *notifier = readNotifier(*board);
    QVERIFY(notifier);
    int reads = 0;
    connect(notifier, &QSocketNotifier::activated, this, [&reads] { ++reads; });

    // One log for both signals, to check each reply follows its command.
    QList<QByteArray> events;
    connect(board.get(), &DemoBoard::commandReceived, this,
            [&events](const QByteArray &command) { events.append("<- " + command); });
    connect(board.get(), &DemoBoard::statusSent, this,
            [&events](const QByteArray &line) { events.append("-> " + line); });

    QSignalSpy received(board.get(), &DemoBoard::commandReceived);
    ScopedFd port(openDevice(board->devicePath()));
    QVERIFY(port.get() >= 0);
    QCOMPARE(readLine(port.get()), QByteArray("IDDDD\r"));

    for (const QByteArray &piece : writes) {
        const int before = reads;
        QVERIFY(writeAll(port.get(), piece));
        QTRY_VERIFY_WITH_TIMEOUT(reads > before, Patience);
    }
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), commands.size(), Patience);

    QList<QByteArray> expected;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        expected << "<- " + commands[i] << "-> " + replies[i];
    }
    // Periodic lines may come before and after, never between a command and its reply.
    events.removeAll("-> IDDDD\r");
    QCOMPARE(events.mid(0, expected.size()), expected);

    for (const QByteArray &reply : replies) {
        QCOMPARE(readLineAfter(port.get(), "IDDDD\r"), reply);
    }
}

// The timer is read and driven rather than timed, so no loaded machine can make this flaky.
void TestDemoBoard::statusLineEverySecond()
{
    std::unique_ptr<DemoBoard> board = createBoard();
    QVERIFY(board);
    ScopedFd port(openDevice(board->devicePath()));
    QVERIFY(port.get() >= 0);
    QCOMPARE(readLine(port.get()), QByteArray("IDDDD\r"));

    auto *ticker = board->findChild<QTimer *>(QStringLiteral("statusTicker"));
    QVERIFY(ticker);
    QVERIFY(ticker->isActive());
    QVERIFY(!ticker->isSingleShot());
    QCOMPARE(ticker->intervalAsDuration(), 1000ms);

    QSignalSpy sent(board.get(), &DemoBoard::statusSent);
    QVERIFY(QMetaObject::invokeMethod(ticker, "timeout"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().at(0).toByteArray(), QByteArray("IDDDD\r"));
    QCOMPARE(readLine(port.get()), QByteArray("IDDDD\r"));
}

void TestDemoBoard::periodicLineShowsInputToggledByHand()
{
    std::unique_ptr<DemoBoard> board = createBoard();
    QVERIFY(board);
    ScopedFd port(openDevice(board->devicePath()));
    QVERIFY(port.get() >= 0);
    QCOMPARE(readLine(port.get()), QByteArray("IDDDD\r"));

    QSignalSpy sent(board.get(), &DemoBoard::statusSent);
    QVERIFY(sent.wait(Patience));
    QCOMPARE(sent.takeFirst().at(0).toByteArray(), QByteArray("IDDDD\r"));
    QCOMPARE(readLine(port.get()), QByteArray("IDDDD\r"));

    QVERIFY(board->toggleInput(3));
    QVERIFY(!board->board().isInputWired(3));
    QVERIFY(sent.wait(Patience));
    QCOMPARE(sent.takeFirst().at(0).toByteArray(), QByteArray("IDDAD\r"));
    QCOMPARE(readLine(port.get()), QByteArray("IDDAD\r"));
}

void TestDemoBoard::survivesThePanelClosingThePort()
{
    std::unique_ptr<DemoBoard> board = createBoard();
    QVERIFY(board);
    QSocketNotifier *notifier = readNotifier(*board);
    QVERIFY(notifier);
    int reads = 0;
    connect(notifier, &QSocketNotifier::activated, this, [&reads] { ++reads; });

    ScopedFd port(openDevice(board->devicePath()));
    QVERIFY(port.get() >= 0);
    QCOMPARE(readLine(port.get()), QByteArray("IDDDD\r"));
    port.reset();

    // With nobody on the slave a master can report a hang-up on every poll; the board must
    // not be woken over and over.
    const int before = reads;
    QTest::qWait(300);
    QVERIFY2(reads - before <= 2, qPrintable(QStringLiteral("%1 wake-ups").arg(reads - before)));

    port.reset(openDevice(board->devicePath()));
    QVERIFY(port.get() >= 0);
    QSignalSpy received(board.get(), &DemoBoard::commandReceived);
    QVERIFY(writeAll(port.get(), "O1A\r"));
    QVERIFY(received.wait(Patience));
    QCOMPARE(readLineAfter(port.get(), "IDDDD\r"), QByteArray("IADDD\r"));
}

// A panel that stops reading must not make the board block or buffer without end; the lines it
// does get must still be whole, or its reader would splice two together.
void TestDemoBoard::fullLineDropsStatusLinesButNeverHalfOfOne()
{
    std::unique_ptr<DemoBoard> board = createBoard();
    QVERIFY(board);
    QSignalSpy received(board.get(), &DemoBoard::commandReceived);
    QSignalSpy sent(board.get(), &DemoBoard::statusSent);
    ScopedFd port(openDevice(board->devicePath()));
    QVERIFY(port.get() >= 0);

    QByteArray burst;
    for (int i = 0; i < 64; ++i) {
        burst.append("O1A\rO1D\r");
    }
    const qsizetype commandsPerBurst = 128;
    qsizetype commands = 0;
    // Far more replies than a pseudo-terminal holds (some 70 KiB), within a bound.
    for (int round = 0; round < 1000 && sent.count() >= commands; ++round) {
        QVERIFY(writeAll(port.get(), burst));
        commands += commandsPerBurst;
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), commands, Patience);
    }
    QVERIFY2(sent.count() < commands, "no status line was ever dropped");

    // Reading frees room only bit by bit, so a reply can still be dropped: ask until one shows.
    QByteArray stream;
    const auto replyArrived = [&] {
        stream += readAvailable(port.get());
        if (stream.endsWith("IDDDA\r")) {
            return true;
        }
        writeAll(port.get(), "O4A\r");
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(replyArrived(), Patience);
    const QRegularExpression wholeLines(QStringLiteral("\\A(I[AD]{4}\\r)+\\z"));
    QVERIFY2(wholeLines.match(QString::fromLatin1(stream)).hasMatch(),
             "the panel received part of a status line");
}

void TestDemoBoard::lineDescriptors()
{
    const QStringList before = openDescriptors();
    std::unique_ptr<DemoBoard> board = createBoard();
    QVERIFY(board);

    int master = 0;
    int slave = 0;
    for (const QString &fd : openDescriptors()) {
        const QString target = QFileInfo(QStringLiteral("/proc/self/fd/") + fd).symLinkTarget();
        if (before.contains(fd) || !target.startsWith(QStringLiteral("/dev/pt"))) {
            continue;
        }
        // Child processes the panel starts must not inherit the board's line.
        QVERIFY2(::fcntl(fd.toInt(), F_GETFD) & FD_CLOEXEC, qPrintable(target));
        if (target == QStringLiteral("/dev/ptmx")) {
            // A blocking write would freeze the panel's thread once the line is full.
            QVERIFY(::fcntl(fd.toInt(), F_GETFL) & O_NONBLOCK);
            ++master;
        } else {
            QCOMPARE(target, board->devicePath());
            ++slave;
        }
    }
    QCOMPARE(master, 1);
    QCOMPARE(slave, 1); // kept open by the board itself
}

void TestDemoBoard::destroyingRemovesTheDeviceAndItsDescriptors()
{
    const QStringList before = openDescriptors();
    std::unique_ptr<DemoBoard> board = createBoard();
    QVERIFY(board);
    const QString path = board->devicePath();

    ScopedFd port(openDevice(path));
    QVERIFY(port.get() >= 0);
    QCOMPARE(readLine(port.get()), QByteArray("IDDDD\r"));
    board.reset();

    QVERIFY(waitFor(port.get(), POLLIN, QDeadlineTimer(Patience)));
    char byte = 0;
    const ssize_t received = ::read(port.get(), &byte, 1);
    QVERIFY2(received == 0 || (received < 0 && errno == EIO), "the port still reads data");
    port.reset();

    port.reset(openDevice(path));
    QCOMPARE(port.get(), -1);
    QCOMPARE(openDescriptors(), before);
}

// With room for one more descriptor only, the pair's master opens and its slave cannot.
void TestDemoBoard::failureNamesItsCauseAndLeavesNothingOpen()
{
    const int lowestFree = ::dup(STDIN_FILENO);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree) + 1;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    QString error;
    std::unique_ptr<DemoBoard> board = DemoBoard::create(&error);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    QVERIFY(!board);
    QCOMPARE(error, QStringLiteral("cannot create a pseudo-terminal: openpty: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(EMFILE))));
    const int after = ::dup(STDIN_FILENO);
    ::close(after);
    QCOMPARE(after, lowestFree);
}

QTEST_GUILESS_MAIN(TestDemoBoard)
#include "tst_demoboard.moc"
