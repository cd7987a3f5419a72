#include "linedemoboard.h"
#include "localline.h"
#include "mscomm.h"
#include "patience.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace varnok;
using namespace varnok::testing;
using namespace std::chrono_literals;

// The demo board on a line inside the program, as the port meets it where there are no
// pseudo-terminals: opened through MSComm on port 0, as the panel and the tools open it.
class TestLineDemoBoard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void command_data();
    void command();
    void linesTakeTheirTimeOnTheLine();
    void periodicLineShowsInputToggledByHand();
    void closingEndsTheBoard();

private:
    // Reads from the port until `line` has come, at most Patience.
    bool receive(const QByteArray &line);

    MSComm *m_comm = nullptr;
    QPointer<LineDemoBoard> m_board;
    QByteArray m_received;
};

void TestLineDemoBoard::init()
{
    m_comm = new MSComm(this);
    m_comm->setPortMap([this](qint16 number) -> std::variant<PortDevice, Error> {
        if (number != 0) {
            return Error{ErrorNumber::PortNumberRefused, QStringLiteral("not this one")};
        }
        auto board = std::make_unique<LineDemoBoard>();
        m_board = board.get();
        LineEnd *end = board->portEnd();
        return PortDevice{QStringLiteral("demo board"), std::move(board), end};
    });
    connect(m_comm, &MSComm::OnComm, this, [this] { m_received += m_comm->readReceived(); });
    QVERIFY(!m_comm->setCommPort(0));
    QVERIFY(!m_comm->setPortOpen(true));
    QVERIFY(m_board);
    QVERIFY(receive("IDDDD\r")); // the start line, waiting for the port
    m_received.clear();
}

void TestLineDemoBoard::cleanup()
{
    delete m_comm;
    m_received.clear();
}

bool TestLineDemoBoard::receive(const QByteArray &line)
{
    QDeadlineTimer patience(PatienceTime);
    while (!m_received.contains(line) && !patience.hasExpired()) {
        QTest::qWait(1);
    }
    return m_received.contains(line);
}

void TestLineDemoBoard::command_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArray>("lastLine");
    QTest::newRow("relay 2 on") << QStringLiteral("O2A\r") << QByteArrayList{"O2A\r"}
                                << QByteArray("IDADD\r");
    QTest::newRow("two at once") << QStringLiteral("O1A\rO4A\r")
                                 << QByteArrayList{"O1A\r", "O4A\r"} << QByteArray("IADDA\r");
    QTest::newRow("noise skipped") << QStringLiteral("xxO3A\r") << QByteArrayList{"O3A\r"}
                                   << QByteArray("IDDAD\r");
}

void TestLineDemoBoard::command()
{
    QFETCH(QString, written);
    QFETCH(QByteArrayList, commands);
    QFETCH(QByteArray, lastLine);
    // Only the replies, no line at its second.
    m_board->findChild<QTimer *>(QStringLiteral("statusTicker"))->stop();
    QSignalSpy received(m_board.data(), &LineDemoBoard::commandReceived);
    QVERIFY(!m_comm->setOutput(written));
    QVERIFY(receive(lastLine));
    QByteArrayList got;
    for (const QList<QVariant> &arguments : received) {
        got << arguments.at(0).toByteArray();
    }
    QCOMPARE(got, commands);
    QVERIFY(m_received.endsWith(lastLine));
}

// Ten bits a character at 9600 bit/s, both ways: a drain waits for the command's four
// characters, and a status line reaches the port its six characters' time after it was sent.
void TestLineDemoBoard::linesTakeTheirTimeOnTheLine()
{
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_comm->setOutput(u"O1A\r"));
    QVERIFY(!m_comm->drain());
    QCOMPARE_GE(clock.nsecsElapsed(), 4 * LocalLine::CharacterTime.count());

    // From the moment the board hands its next line to the line.
    QElapsedTimer sentAt;
    const auto started = connect(m_board.data(), &LineDemoBoard::statusSent, this, [&] {
        if (!sentAt.isValid()) {
            sentAt.start();
            m_received.clear();
        }
    });
    const bool whole = receive("\r");
    disconnect(started);
    QVERIFY(whole && sentAt.isValid());
    QCOMPARE(m_received.size(), 6);
    QCOMPARE_GE(sentAt.nsecsElapsed(), 5 * LocalLine::CharacterTime.count());
}

void TestLineDemoBoard::periodicLineShowsInputToggledByHand()
{
    QVERIFY(m_board->toggleInput(3));
    QVERIFY(!m_board->toggleInput(5));
    QVERIFY(receive("IDDAD\r"));
}

void TestLineDemoBoard::closingEndsTheBoard()
{
    QVERIFY(!m_comm->setOutput(u"O2A\r"));
    QVERIFY(!m_comm->setPortOpen(false));
    QVERIFY(!m_board); // gone with its port
    QVERIFY(!m_comm->PortOpen());
    // Opened again: a new board, every relay off.
    QVERIFY(!m_comm->setPortOpen(true));
    QVERIFY(receive("IDDDD\r"));
    QCOMPARE(m_comm->description(), QStringLiteral("Port 0 (demo board)"));
}

QTEST_MAIN(TestLineDemoBoard)
#include "tst_linedemoboard.moc"
