#include "boardport.h"
#include "patience.h"
#include "testpty.h"

#include <QSignalSpy>
#include <QTest>

#include <numeric>

using namespace varnok;

// The tools' board port on a real pseudo-terminal, through the real serial service.
class TestBoardPort : public QObject
{
    Q_OBJECT

private slots:
    void bytesArriveAsTheyCame_data();
    void bytesArriveAsTheyCame();
};

void TestBoardPort::bytesArriveAsTheyCame_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");

    QByteArray everyByte(256, '\0');
    std::iota(everyByte.begin(), everyByte.end(), char(0));
    QTest::newRow("status lines") << QList<QByteArray>{"IAADD\rIDDAA\r"};
    QTest::newRow("a line split over two writes") << QList<QByteArray>{"IAA", "DD\r"};
    // Line noise is handed on untouched: the programs' own rules decide what it is, and they
    // quote it as it came.
    QTest::newRow("every byte value") << QList<QByteArray>{everyByte};
    QTest::newRow("noise bytes around a line")
        << QList<QByteArray>{QByteArray("\xff\x80I"), QByteArray("AAAA\r\xe9\0\r", 8)};
}

void TestBoardPort::bytesArriveAsTheyCame()
{
    QFETCH(QList<QByteArray>, writes);
    Pty pty;
    QVERIFY(pty.isValid());
    BoardPort port;
    const Failure failure = port.open(pty.slavePath());
    QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
    QSignalSpy received(&port, &BoardPort::received);

    QByteArray expected;
    QByteArray got;
    for (const QByteArray &bytes : writes) {
        QVERIFY(pty.write(bytes));
        expected += bytes;
        // Each write is waited for, so a split the test makes is a split the port sees.
        QTRY_VERIFY_WITH_TIMEOUT(
            (got += received.isEmpty() ? QByteArray() : received.takeFirst().first().toByteArray(),
             got.size() >= expected.size()),
            testing::Patience);
    }
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TestBoardPort)
#include "tst_boardport.moc"
