#include "forwardingport.h"
#include "mscomm.h"
#include "panelactions.h"
#include "portmap.h"
#include "pty.h"
#include "testportmap.h"

#include <QAbstractEventDispatcher>
#include <QSignalSpy>
#include <QTest>

#include <random>

using namespace std::chrono_literals;
using namespace varnok;

namespace {

// Passes the actions' writes to the real port and notes, after each write returns, what has
// reached the far end by then: a character held back in Qt's buffer would show up late.
class WireWatch : public ForwardingPort
{
public:
    WireWatch(MSComm &port, Pty &pty)
        : ForwardingPort(port)
        , m_pty(pty)
    {}
    Failure setOutput(QStringView text) override
    {
        Failure failure = ForwardingPort::setOutput(text);
        onWire << m_pty.readFor(200ms);
        return failure;
    }

    QByteArrayList onWire;

private:
    Pty &m_pty;
};

class NoView : public PanelView
{
public:
    QString caption() const override { return QStringLiteral("Close"); }
    void setCaption(const QString &) override {}
    QString portText() const override { return QStringLiteral("1"); }
    void setLamp(int, bool) override {}
    void reportError(const Error &error) override { errors << error.code(); }
    QList<int> errors;
};

} // namespace

class TestSerial : public QObject
{
    Q_OBJECT

private slots:
    void portOrder_data();
    void portOrder();
    void refusedNumbers_data();
    void refusedNumbers();
    void lineSettings();
    void commandIsFourSeparateWrites();
    void receivedBytesArriveWhole();
    void unreadCharactersWaitForNextRead();
    void farEndClosedGivesOneNotice();
    void openErrors();
    void writeWhileClosed();
};

void TestSerial::portOrder_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("ordered");
    QTest::newRow("families in order")
        << QStringList{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyAMA0", "/dev/ttyS0"}
        << QStringList{"/dev/ttyS0", "/dev/ttyAMA0", "/dev/ttyUSB0", "/dev/ttyACM0"};
    QTest::newRow("by number, not by text")
        << QStringList{"/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyUSB1"}
        << QStringList{"/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB10"};
    QTest::newRow("other names last, by number then name")
        << QStringList{"/dev/rfcomm1", "/dev/ttyS1", "/dev/ttyXRUSB0", "/dev/rfcomm0"}
        << QStringList{"/dev/ttyS1", "/dev/rfcomm0", "/dev/ttyXRUSB0", "/dev/rfcomm1"};
    QTest::newRow("prefix alone is not a family")
        << QStringList{"/dev/ttySX0", "/dev/ttyS3"} << QStringList{"/dev/ttyS3", "/dev/ttySX0"};
}

void TestSerial::portOrder()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, ordered);
    QCOMPARE(inPortOrder(listed), ordered);
}

void TestSerial::refusedNumbers_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -1;
    QTest::newRow("past the end of the list") << 3;
    QTest::newRow("largest") << 32767;
}

void TestSerial::refusedNumbers()
{
    QFETCH(int, number);
    MSComm port;
    port.setPortMap(mapTo({"/dev/ttyS0", "/dev/ttyUSB0"}));
    QVERIFY(!port.setCommPort(qint16(number)));
    const Failure failure = port.setPortOpen(true);
    QVERIFY(failure);
    QCOMPARE(failure->number, ErrorNumber::PortNumberRefused);
    QVERIFY2(failure->message.contains(QStringLiteral("There is no port %1.").arg(number)),
             qPrintable(failure->message));
    QVERIFY(failure->message.contains("1 = /dev/ttyS0, 2 = /dev/ttyUSB0"));
    QVERIFY(!port.PortOpen());
}

void TestSerial::lineSettings()
{
    Pty pty;
    QVERIFY(pty.isValid());
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    QVERIFY(!port.setCommPort(1));
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(port.PortOpen());
    QCOMPARE(port.device(), pty.slavePath());

    const termios modes = pty.modes();
    QCOMPARE(cfgetospeed(&modes), speed_t(B9600));
    QCOMPARE(cfgetispeed(&modes), speed_t(B9600));
    QCOMPARE(modes.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(modes.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QVERIFY(modes.c_cflag & CREAD);
    QCOMPARE(modes.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(modes.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), tcflag_t(0));
    QCOMPARE(modes.c_oflag & OPOST, tcflag_t(0));

    QVERIFY(!port.setPortOpen(false));
    QVERIFY(!port.PortOpen());
    QVERIFY(port.device().isEmpty());
}

void TestSerial::commandIsFourSeparateWrites()
{
    Pty pty;
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    WireWatch watch(port, pty);
    NoView view;
    PanelActions actions(view, watch);
    QVERIFY(!port.setPortOpen(true));

    actions.OutOn_Click(2);
    QCOMPARE(watch.onWire, (QByteArrayList{"O", "3", "A", "\r"}));
    watch.onWire.clear();
    actions.CmdOff_Click(0);
    QCOMPARE(watch.onWire, (QByteArrayList{"O", "1", "D", "\r"}));
    QVERIFY(view.errors.isEmpty());
}

void TestSerial::receivedBytesArriveWhole()
{
    Pty pty;
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    QVERIFY(!port.setPortOpen(true));

    QByteArray sent;
    for (int i = 0; i < 256; ++i) {
        sent.append(char(i));
    }
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        sent.append(char(random() & 0xff));
    }

    QString received;
    int notices = 0;
    connect(&port, &MSComm::OnComm, this, [&] {
        ++notices;
        QCOMPARE(port.CommEvent(), CommEvents::comEvReceive);
        const QString chunk = port.Input();
        QVERIFY(!chunk.isEmpty());
        QVERIFY(chunk.size() <= MSComm::ReceiveBufferSize);
        received += chunk;
    });
    QVERIFY(pty.write(sent));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), 10000);
    QCOMPARE(received.toLatin1(), sent);
    QVERIFY(notices >= 1);
}

void TestSerial::unreadCharactersWaitForNextRead()
{
    Pty pty;
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    QVERIFY(!port.setPortOpen(true));
    QSignalSpy notices(&port, &MSComm::OnComm);

    QVERIFY(pty.write("IA"));
    QVERIFY(notices.wait(5000));
    QCOMPARE(port.CommEvent(), CommEvents::comEvReceive);
    // This notice is left unread: its characters wait in the receive buffer.
    QVERIFY(pty.write("DDA\r"));
    QTRY_VERIFY_WITH_TIMEOUT(notices.size() >= 2, 5000);
    QCOMPARE(port.Input(), QStringLiteral("IADDA\r"));
    QCOMPARE(port.Input(), QString());
}

void TestSerial::farEndClosedGivesOneNotice()
{
    Pty pty;
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    QVERIFY(!port.setPortOpen(true));
    QSignalSpy lost(&port, &MSComm::lost);

    pty.closeMaster();
    QVERIFY(lost.wait(5000));
    QVERIFY(!port.PortOpen());
    const auto error = lost.first().first().value<Error>();
    QCOMPARE(error.number, ErrorNumber::DeviceLost);
    QVERIFY(error.message.contains(pty.slavePath()));

    // A port that kept reporting its error would wake the event loop constantly.
    int wakeUps = 0;
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, this,
            [&] { ++wakeUps; });
    QTest::qWait(300);
    QCOMPARE(lost.size(), 1);
    QVERIFY2(wakeUps < 1000, qPrintable(QString::number(wakeUps)));

    // The output fails plainly now, and a port that is back opens again.
    QCOMPARE(port.setOutput(u"O")->number, ErrorNumber::PortNotOpen);
    Pty again;
    port.setPortMap(mapTo({again.slavePath()}));
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(!port.setOutput(u"O"));
    QCOMPARE(again.readFor(2000ms), QByteArray("O"));
}

void TestSerial::openErrors()
{
    Pty pty;
    MSComm holder;
    holder.setPortMap(mapTo({pty.slavePath()}));
    QVERIFY(!holder.setPortOpen(true));

    struct Case
    {
        const char *name;
        QString device;
        ErrorNumber expected;
    };
    const Case cases[] = {
        {"missing device", QStringLiteral("/dev/ttyUSB-varnok-missing"),
         ErrorNumber::DeviceMissing},
        {"held by another open", pty.slavePath(), ErrorNumber::PortInUse},
    };
    for (const Case &c : cases) {
        MSComm port;
        port.setPortMap(mapTo({c.device}));
        QVERIFY(!port.setCommPort(1));
        const Failure failure = port.setPortOpen(true);
        QVERIFY2(failure, c.name);
        QCOMPARE(failure->number, c.expected);
        QVERIFY2(failure->message.startsWith(QStringLiteral("Port 1 (%1)").arg(c.device)),
                 qPrintable(failure->message));
        QVERIFY(!port.PortOpen());
    }

    // The holder is undisturbed.
    QVERIFY(holder.PortOpen());
    QVERIFY(!holder.setOutput(u"x"));
    QCOMPARE(pty.readFor(2000ms), QByteArray("x"));
    QCOMPARE(holder.setCommPort(2)->number, ErrorNumber::PortAlreadyOpen);
    QCOMPARE(holder.setPortOpen(true)->number, ErrorNumber::PortAlreadyOpen);
}

void TestSerial::writeWhileClosed()
{
    MSComm port;
    const Failure failure = port.setOutput(u"O");
    QVERIFY(failure);
    QCOMPARE(failure->number, ErrorNumber::PortNotOpen);
    QVERIFY(!port.setPortOpen(false));
}

QTEST_GUILESS_MAIN(TestSerial)
#include "tst_serial.moc"
