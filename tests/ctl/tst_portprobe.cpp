#include "boardrunner.h"
#include "portlisting.h"
#include "portprobe.h"
#include "privaterunlock.h"
#include "ptyhelpers.h"
#include "readinglines.h"
#include "testpty.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>

using namespace varnok;
using namespace varnok::ctl;
using varnok::testing::nextLine;
using varnok::testing::Patience;

// The probe is given only the test's own pseudo-terminals, never the machine's ports: the
// entries are made from their paths, as the system's listing would make them.
class TestPortProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusShape_data();
    void statusShape();
    void findsTheBoardAmongPorts();
};

void TestPortProbe::initTestCase()
{
    if (!privateRunLock()) {
        qInfo("Qt's locks go to the machine's /run/lock: %s", std::strerror(errno));
    }
}

void TestPortProbe::statusShape_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isStatus");

    QTest::newRow("all off") << QByteArray("IDDDD") << true;
    QTest::newRow("mixed") << QByteArray("IADDA") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("the tail of a cut line") << QByteArray("DDD") << false;
    QTest::newRow("a letter other than A or D") << QByteArray("IADXD") << false;
    QTest::newRow("one input short") << QByteArray("IADD") << false;
    QTest::newRow("one input too many") << QByteArray("IADDDA") << false;
    QTest::newRow("lower case") << QByteArray("iaddd") << false;
    QTest::newRow("a command, not a status") << QByteArray("O1AD") << false;
    QTest::newRow("a modem's answer") << QByteArray("\nOK\n") << false;
}

void TestPortProbe::statusShape()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isStatus);
    QCOMPARE(hasStatusShape(line), isStatus);
}

// Five ports: the board (the simulator on its far end), one that stays silent, one with line
// noise and a line of nearly the status shape, one whose status line comes in two pieces, and
// one another program (varnok-ctl watch) holds. Only the board's and the split line's ports
// are marked; nothing is sent to any port; the held one is left to its holder.
void TestPortProbe::findsTheBoardAmongPorts()
{
    QString error;
    std::optional<PseudoTerminal> boardLine = PseudoTerminal::open(&error);
    QVERIFY2(boardLine, qPrintable(error));
    BoardRunner board(boardLine->masterFd());
    board.start();

    Pty silent;
    Pty noisy;
    Pty split;
    Pty held;
    QVERIFY(silent.isValid() && noisy.isValid() && split.isValid() && held.isValid());
    QProcess holder;
    holder.start(QStringLiteral(VARNOK_CTL),
                 {QStringLiteral("-d"), held.slavePath(), QStringLiteral("watch")});
    QVERIFY(holder.waitForStarted(Patience));
    // Its first line shows that it has the port open; lines sent before that are dropped.
    const QDeadlineTimer opened(Patience);
    while (!holder.canReadLine() && !opened.hasExpired()) {
        QVERIFY(held.write("IDDDD\r"));
        holder.waitForReadyRead(100);
    }
    QVERIFY(nextLine(holder).endsWith("in1=off in2=off in3=off in4=off"));
    held.readNow();

    // Written once the probe listens: its event loop runs these.
    QTimer::singleShot(0, this, [&] {
        QVERIFY(noisy.write("\x7f\x1b[0m garbage\rIADXD\rIADD"));
        QVERIFY(split.write("IA"));
        QTimer::singleShot(100, this, [&] { QVERIFY(split.write("DDA\r")); });
    });

    const QTemporaryDir noStableNames;
    QList<PortEntry> entries = portEntries({boardLine->slavePath(), silent.slavePath(),
                                            noisy.slavePath(), split.slavePath(), held.slavePath()},
                                           {}, noStableNames.path());
    probePorts(entries, Milliseconds(Patience));

    QCOMPARE(entries.size(), 6);
    QCOMPARE(entries[0].probe.finding, ProbeFinding::NotProbed); // the demo board
    QCOMPARE(entries[1].probe.finding, ProbeFinding::Board);
    QVERIFY2(hasStatusShape(entries[1].probe.statusLine), entries[1].probe.statusLine.constData());
    QCOMPARE(entries[2].probe.finding, ProbeFinding::Silent);
    QCOMPARE(entries[3].probe.finding, ProbeFinding::Silent);
    QCOMPARE(entries[4].probe.finding, ProbeFinding::Board);
    QCOMPARE(entries[4].probe.statusLine, QByteArray("IADDA"));
    QCOMPARE(entries[5].probe.finding, ProbeFinding::Unavailable);
    QVERIFY(entries[5].probe.error);
    QCOMPARE(entries[5].probe.error->number, ErrorNumber::PortInUse);

    // Nothing reached the far ends, and the holder still has its port.
    QCOMPARE(silent.readNow(), QByteArray());
    QCOMPARE(noisy.readNow(), QByteArray());
    QCOMPARE(split.readNow(), QByteArray());
    QCOMPARE(held.readNow(), QByteArray());
    QVERIFY(held.write("IADDD\r"));
    QVERIFY(nextLine(holder).endsWith("in1=on in2=off in3=off in4=off"));
    holder.terminate();
    QVERIFY(holder.waitForFinished(Patience));

    const QStringList text = QString::fromLocal8Bit(portsText(entries)).split(u'\n');
    QCOMPARE(text.filter(QStringLiteral("<- board")),
             QStringList({QStringLiteral("1 = %1  <- board").arg(boardLine->slavePath()),
                          QStringLiteral("4 = %1  <- board").arg(split.slavePath())}));
    QVERIFY2(text.contains(QStringLiteral("    probe: status line IADDA")),
             qPrintable(text.join(u'\n')));
    QVERIFY(text.contains(QStringLiteral("    probe: no status line")));
    QVERIFY(text.filter(QStringLiteral("    probe: error 205: ")).size() == 1);

    const QJsonArray json = QJsonDocument::fromJson(portsJson(entries, Format::Json)).array();
    const auto object = [&json](int index) { return json[index].toObject(); };
    QCOMPARE(object(0).value(QStringLiteral("board")), QJsonValue(QJsonValue::Undefined));
    QCOMPARE(object(1).value(QStringLiteral("board")), QJsonValue(true));
    QCOMPARE(object(2).value(QStringLiteral("board")), QJsonValue(false));
    QCOMPARE(object(3).value(QStringLiteral("board")), QJsonValue(false));
    QCOMPARE(object(4).value(QStringLiteral("statusLine")), QJsonValue(QStringLiteral("IADDA")));
    QCOMPARE(object(5).value(QStringLiteral("board")), QJsonValue(QJsonValue::Undefined));
    QCOMPARE(object(5)[QStringLiteral("probeError")][QStringLiteral("number")].toInt(), 205);
}

QTEST_GUILESS_MAIN(TestPortProbe)
#include "tst_portprobe.moc"
