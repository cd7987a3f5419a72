#include "forwardingport.h"
#include "mscomm.h"
#include "panelactions.h"
#include "portmap.h"
#include "ptyhelpers.h"
#include "testportmap.h"
#include "testpty.h"

#include <QAbstractEventDispatcher>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <random>

#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace std::chrono_literals;
using namespace varnok;
using namespace varnok::testing;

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

class OpenView : public PanelView
{
public:
    QString caption() const override { return QStringLiteral("Close"); }
    void setCaption(const QString &) override {}
    QString portText() const override { return QStringLiteral("1"); }
    void setLamp(int index, bool on) override
    {
        lamps << QStringLiteral("%1%2").arg(index).arg(on ? "+" : "-");
    }
    void reportError(const Error &error) override { errors << error; }
    QStringList lamps;
    QList<Error> errors;
};

// Everything `fd` gives until its writer closes it, or what came within the patience.
QByteArray readToEnd(int fd)
{
    const QDeadlineTimer deadline(Patience);
    QByteArray bytes;
    char buffer[512];
    while (waitFor(fd, POLLIN, deadline)) {
        const ssize_t received = ::read(fd, buffer, sizeof buffer);
        if (received > 0) {
            bytes.append(buffer, received);
        } else if (received == 0 || errno != EINTR) {
            break;
        }
    }
    return bytes;
}

// What `job` returns when another program runs it: a child process, which as root first becomes
// the user nobody, so that a device's permissions count for it.
QByteArray inOtherProgram(const std::function<QByteArray()> &job)
{
    const passwd *nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 0;
    const gid_t gid = nobody ? nobody->pw_gid : 0;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return "no pipe";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const bool dropped = ::geteuid() != 0 || (uid != 0 && ::setgroups(0, nullptr) == 0 &&
                                                  ::setgid(gid) == 0 && ::setuid(uid) == 0);
        writeAll(out[1], dropped ? job() : QByteArray("could not become nobody"));
        ::_exit(0);
    }
    ::close(out[1]);
    const QByteArray result = pid > 0 ? readToEnd(out[0]) : QByteArray("no child");
    ::close(out[0]);
    if (pid > 0) {
        ::waitpid(pid, nullptr, 0);
    }
    return result;
}

// The service's answer to opening port 1 on `device`: "opened", or the error's number and
// message.
QByteArray openPortOne(const QString &device)
{
    MSComm port;
    port.setPortMap(mapTo({device}));
    const Failure failure = port.setPortOpen(true);
    return failure ? QByteArray::number(failure->code()) + ' ' + failure->message.toUtf8()
                   : QByteArray("opened");
}

// Another program that holds a device open through the same service until it is destroyed.
class OtherHolder
{
public:
    explicit OtherHolder(const QString &device)
    {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            {
                MSComm port;
                writeAll(ready[1], port.openDevice(device) ? "failed" : "open");
                ::close(ready[1]);
                char byte = 0;
                // End of file once the test lets go, or if it dies.
                [[maybe_unused]] const ssize_t ignored = ::read(release[0], &byte, 1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release.reset(release[1]);
        m_holds = m_pid > 0 && readToEnd(ready[0]) == "open";
        ::close(ready[0]);
    }
    ~OtherHolder()
    {
        m_release.reset();
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    OtherHolder(const OtherHolder &) = delete;
    OtherHolder &operator=(const OtherHolder &) = delete;

    bool holds() const { return m_holds; }

private:
    pid_t m_pid = -1;
    ScopedFd m_release;
    bool m_holds = false;
};

enum class Obstacle
{
    Missing,
    NoPermission,
    LockedByOther,
    HeldExclusively,
};

} // namespace

Q_DECLARE_METATYPE(Obstacle)

class TestSerial : public QObject
{
    Q_OBJECT

private slots:
    void portOrder_data();
    void portOrder();
    void portNumbersCountFromOne();
    void refusedNumbers_data();
    void refusedNumbers();
    void lineSettings();
    void commandIsFourSeparateWrites();
    void receivedBytesArriveWhole();
    void unreadCharactersWaitForNextRead();
    void farEndClosedGivesOneNotice();
    void fullLineRefusesTheCommand();
    void openErrors_data();
    void openErrors();
    void openPortKeepsItsDevice();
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

void TestSerial::portNumbersCountFromOne()
{
    QStringList devices{"/dev/ttyS0", "/dev/ttyUSB0"};
    int listings = 0;
    const PortMap map = portMapOver([&] {
        ++listings;
        return devices;
    });
    const auto deviceOf = [&](qint16 number) {
        auto resolved = map(number);
        return std::holds_alternative<PortDevice>(resolved) ? std::get<PortDevice>(resolved).path
                                                            : QString();
    };
    QCOMPARE(deviceOf(1), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(deviceOf(2), QStringLiteral("/dev/ttyUSB0"));

    // The list is taken at each lookup: an adapter plugged in meanwhile has a number at once.
    devices << QStringLiteral("/dev/ttyACM0");
    QCOMPARE(deviceOf(3), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(listings, 3);

    devices.clear();
    const auto refused = map(1);
    QVERIFY(std::holds_alternative<Error>(refused));
    QCOMPARE(std::get<Error>(refused).message,
             QStringLiteral("There is no port 1. No serial ports were found on this computer. "
                            "Port 0 opens the built-in demo board."));
}

void TestSerial::refusedNumbers_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("first");
    QTest::newRow("zero") << 0 << "There is no port 0.";
    QTest::newRow("negative") << -1 << "There is no port -1.";
    QTest::newRow("past the end of the list") << 3 << "There is no port 3.";
    QTest::newRow("largest") << 32767 << "There is no port 32767.";
    QTest::newRow("smallest") << -32768 << "There is no port -32768.";
}

void TestSerial::refusedNumbers()
{
    QFETCH(int, number);
    QFETCH(QString, first);
    MSComm port;
    port.setPortMap(mapTo({"/dev/ttyS0", "/dev/ttyUSB0"}));
    QVERIFY(!port.setCommPort(qint16(number)));
    const Failure failure = port.setPortOpen(true);
    QVERIFY(failure);
    QCOMPARE(failure->number, ErrorNumber::PortNumberRefused);
    QCOMPARE(failure->message,
             first + QStringLiteral(" Serial ports found: 1 = /dev/ttyS0, 2 = /dev/ttyUSB0. "
                                    "Port 0 opens the built-in demo board."));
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

    // What the service asks for. A pty takes any character size and parity but then reports
    // 8 bits and none, so its modes below cannot show a wrong request.
    const auto *line = port.findChild<QSerialPort *>();
    QVERIFY(line);
    QCOMPARE(line->baudRate(), 9600);
    QCOMPARE(line->dataBits(), QSerialPort::Data8);
    QCOMPARE(line->parity(), QSerialPort::NoParity);
    QCOMPARE(line->stopBits(), QSerialPort::OneStop);
    QCOMPARE(line->flowControl(), QSerialPort::NoFlowControl);
    QCOMPARE(line->readBufferSize(), 1024);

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
    OpenView view;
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
    // The counter lives on this stack frame, so its connection must end with it.
    int wakeUps = 0;
    QObject counting;
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &counting,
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

// A far end that stops reading: once the system holds characters back they gather in the
// service's own buffer, and when that is full a command is refused, not half queued.
void TestSerial::fullLineRefusesTheCommand()
{
    Pty pty;
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    OpenView view;
    PanelActions actions(view, port);
    QVERIFY(!port.setPortOpen(true));

    qsizetype queued = 0;
    Failure refused;
    while (queued < 1024 * 1024 && !(refused = port.setOutput(u"x"))) {
        ++queued;
    }
    QVERIFY2(refused, "a megabyte nobody reads was taken");
    QCOMPARE(refused->number, ErrorNumber::TransmitBufferFull);
    QVERIFY(port.PortOpen());

    actions.OutOn_Click(0);
    QCOMPARE(view.errors.size(), 1);
    QCOMPARE(view.errors.first().number, ErrorNumber::TransmitBufferFull);
    QCOMPARE(view.errors.first().message,
             QStringLiteral("Port 1 (%1) is not taking characters: its transmit buffer of 512 "
                            "bytes is full.")
                 .arg(pty.slavePath()));
    QVERIFY(view.lamps.isEmpty());

    // Once the far end reads again it gets what was queued, and nothing of the refused click.
    QByteArray drained;
    QTRY_VERIFY_WITH_TIMEOUT((drained += pty.readNow(), drained.size() >= queued), Patience);
    QVERIFY(!port.setOutput(u"\r"));
    QTRY_VERIFY_WITH_TIMEOUT((drained += pty.readNow(), drained.endsWith('\r')), Patience);
    QCOMPARE(drained, QByteArray(queued, 'x') + '\r');
}

void TestSerial::openErrors_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing device")
        << Obstacle::Missing << 203 << "could not be opened: the device does not exist.";
    QTest::newRow("device the user may not open")
        << Obstacle::NoPermission << 204 << "could not be opened: permission denied.";
    QTest::newRow("locked by another program")
        << Obstacle::LockedByOther << 205 << "is in use by another program.";
    QTest::newRow("held for exclusive use by a program without a lock file")
        << Obstacle::HeldExclusively << 205 << "is in use by another program.";
}

// Each opening is made by another program, as the suite runs as root and root may open
// anything: as root that program is the user nobody.
void TestSerial::openErrors()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(int, error);
    QFETCH(QString, says);

    Pty pty;
    QString device = pty.slavePath();
    const QByteArray path = QFile::encodeName(device);
    std::optional<OtherHolder> holder;
    ScopedFd exclusive;
    switch (obstacle) {
    case Obstacle::Missing:
        device = QStringLiteral("/dev/ttyUSB-varnok-missing");
        break;
    case Obstacle::NoPermission:
        QCOMPARE(::chmod(path.constData(), 0), 0);
        break;
    case Obstacle::LockedByOther:
        QCOMPARE(::chmod(path.constData(), 0666), 0);
        holder.emplace(device);
        QVERIFY(holder->holds());
        break;
    case Obstacle::HeldExclusively:
        QCOMPARE(::chmod(path.constData(), 0666), 0);
        exclusive.reset(openDevice(device));
        QCOMPARE(::ioctl(exclusive.get(), TIOCEXCL), 0);
        break;
    }

    const QByteArray answer = inOtherProgram([&] { return openPortOne(device); });
    const QString expected = QStringLiteral("%1 Port 1 (%2) %3").arg(error).arg(device, says);
    QVERIFY2(answer.startsWith(expected.toUtf8()), answer.constData());
}

void TestSerial::openPortKeepsItsDevice()
{
    Pty pty;
    MSComm holder;
    holder.setPortMap(mapTo({pty.slavePath()}));
    QVERIFY(!holder.setPortOpen(true));

    QCOMPARE(openPortOne(pty.slavePath()),
             QByteArray("205 Port 1 (") + pty.slavePath().toUtf8() +
                 ") is in use by another program. Close that program, then click Open again.");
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
