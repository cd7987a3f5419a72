// The real varnok-ctl through a real mosquitto to the real varnok-mqtt bridge, whose board is
// the far end of a pty: what goes out on the wire, what the program prints and how it ends.
#include "accessrules.h"
#include "mqtttest.h"
#include "ptyhelpers.h"
#include "testpty.h"
#include "wirelog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <csignal>

using namespace varnok::testing::mqtt;

namespace {

const QString Ctl = QStringLiteral(VARNOK_CTL);
const QString Bridge = QStringLiteral(VARNOK_MQTT);
const QString AccessRulesPage = QStringLiteral(VARNOK_ACCESS_RULES_PAGE);

// Statuses a script branches on; the program's --help lists them.
constexpr int Success = 0;
constexpr int NoStatusLine = 4;
constexpr int BrokerUnusable = 6;
constexpr int BoardOffline = 7;
constexpr int NoBridge = 8;
constexpr int NotAllowed = 9;

// The next line `watch` prints, with its line feed and without its time stamp.
QByteArray readingLine(QProcess &watch)
{
    const QByteArray line = varnok::testing::nextLine(watch) + '\n';
    return line.sliced(line.indexOf(' ') + 1);
}

struct Run
{
    int code = -1;
    QByteArray out;
    QString err;
};

// varnok-ctl to its end.
Run runCtl(const QStringList &arguments,
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(Ctl, arguments);
    if (!process.waitForFinished(Patience) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return {-1, process.readAllStandardOutput(),
                QStringLiteral("(did not end) ") + QString::fromUtf8(process.readAllStandardError())};
    }
    return {process.exitCode(), process.readAllStandardOutput(),
            QString::fromUtf8(process.readAllStandardError())};
}

QStringList through(const TestBroker &broker, const QString &board = QStringLiteral("b"))
{
    QStringList arguments{QStringLiteral("--broker"), broker.address()};
    if (!board.isEmpty()) {
        arguments << QStringLiteral("--board") << board;
    }
    return arguments;
}

QStringList words(const QString &text)
{
    return text.split(u' ', Qt::SkipEmptyParts);
}

// A broker, the board's far end on a pty, and the bridge between them, for board "b".
struct Rig
{
    explicit Rig(const QString &extraConfig = {}, bool anonymous = true)
        : broker(extraConfig, anonymous)
    {}

    TestBroker broker;
    Pty pty;
    WireLog wire{pty};
    BridgeProcess bridge{Bridge};

    bool start(const QStringList &bridgeOptions = {}, const QString &id = QStringLiteral("b"))
    {
        return broker.start() &&
               startBridge(broker, bridge,
                           bridgeArguments(broker, pty.slavePath(), id) + bridgeOptions);
    }

    // Waits until the bridge has published `payload` on its topic `topic` (below varnok/b/).
    bool published(const QByteArray &topic, const QByteArray &payload)
    {
        return hasLast(broker, topic, payload);
    }

    // Waits until `on`, this broker or one linked to it, has `payload` on `topic` (below
    // varnok/b/), as news or kept.
    static bool hasLast(const TestBroker &on, const QByteArray &topic, const QByteArray &payload)
    {
        Subscriber states(on, {QStringLiteral("varnok/b/") + QString::fromUtf8(topic)});
        if (!states.waitUntilReady()) {
            return false;
        }
        const QDeadlineTimer deadline(Patience);
        while (!deadline.hasExpired()) {
            const auto last = states.last("varnok/b/" + topic);
            if (last && last->payload == payload) {
                return true;
            }
            QTest::qWait(20);
        }
        qWarning("varnok/b/%s did not become %s within %d ms: it is %s", topic.constData(),
                 payload.constData(), Patience, states.lastPayload("varnok/b/" + topic).constData());
        return false;
    }
};

// A site's own broker on a port of its own, linked as a mosquitto bridge to the broker at
// `port`, the varnok/ topics both ways. Followed: mosquitto.conf(5) of mosquitto 2.0.11.
// try_private tells the far broker this is a bridge, so that it keeps the retained flag of what
// it forwards and the availability is kept here too; cleansession true hands over every
// retained message on each connection.
QString linkedTo(quint16 port)
{
    return QStringLiteral("connection varnok-site\n"
                          "address 127.0.0.1:%1\n"
                          "topic varnok/# both 1\n"
                          "bridge_protocol_version mqttv311\n"
                          "try_private true\n"
                          "cleansession true\n"
                          "notifications false\n")
        .arg(port);
}

// SIGKILL to this test's own mosquitto, found by its configuration file, which is its own.
bool killBroker(const TestBroker &broker)
{
    const QByteArray config = QDir(broker.directory()).filePath(QStringLiteral("mosquitto.conf"))
                                  .toLocal8Bit();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (isPid && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().split('\0').contains(config)) {
            return ::kill(pid_t(pid), SIGKILL) == 0;
        }
    }
    return false;
}

QProcessEnvironment withPassword(const QString &password)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VARNOK_MQTT_PASSWORD"), password);
    return environment;
}

} // namespace

class TestCtlBroker : public QObject
{
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void confirmationIsTheBridges();
    void anotherClientsOffIsNoConfirmation();
    void boardOffline_data();
    void boardOffline();
    void watchFollowsTheInputs();
    void watchPrintsOnlyWhatTheBoardSent();
    void watchesWithTheSameProcessId();
    void inputsNotKnownYet();
    void brokerGoesAway();
    void noBridge();
    void portHeldByTheBridge();
    void brokerUnusable_data();
    void brokerUnusable();
    void accessRules();
    void pulseEndsWithoutTheClient();
    void acrossLinkedBrokers();
    void availabilityAfterTheBrokerRestarts();
    void mqttLibraryOnlyForTheBroker_data();
    void mqttLibraryOnlyForTheBroker();
};

// The same words and output as for a local port. A command's bytes are on the wire by the time
// the program ends: it ends on the state the bridge publishes once the command went out.
void TestCtlBroker::commands_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("board");      // whether --board b is given
    QTest::addColumn<QByteArray>("inputs"); // the status line the board sends first, if any
    QTest::addColumn<QString>("wire");    // the commands on the wire when it ends
    QTest::addColumn<QString>("later");   // and those that follow by themselves
    QTest::addColumn<QString>("output");  // a pattern for the whole of stdout

    QTest::newRow("on") << "on 1" << true << QByteArray() << "O1A" << "" << "";
    QTest::newRow("off of two relays, in order")
        << "off 3 2" << true << QByteArray() << "O3D O2D" << "" << "";
    QTest::newRow("a relay twice") << "on 4 4" << true << QByteArray() << "O4A O4A" << "" << "";
    QTest::newRow("pulse, its off the bridge's")
        << "pulse 2 300ms" << true << QByteArray() << "O2A" << "O2D" << "";
    QTest::newRow("status") << "status" << true << QByteArray("IADDA\r") << "" << ""
                            << "in1=on in2=off in3=off in4=on\n";
    QTest::newRow("status as JSON")
        << "status --json" << true << QByteArray("IDADD\r") << "" << ""
        << R"(\{"inputs":\[false,true,false,false\],"time":"[-0-9T:.+Z]+"\}\n)";
    QTest::newRow("ports") << "ports" << false << QByteArray() << "" << ""
                           << R"(b = online, on 127\.0\.0\.1:\d+\n)";
    QTest::newRow("ports as JSON")
        << "ports --json" << false << QByteArray() << "" << ""
        << R"(\[\{"broker":"127\.0\.0\.1:\d+","id":"b","online":true\}\]\n)";
    QTest::newRow("ports as JSON lines")
        << "ports --json-lines" << false << QByteArray() << "" << ""
        << R"(\{"broker":"127\.0\.0\.1:\d+","id":"b","online":true\}\n)";
    QTest::newRow("broker and board from a config file")
        << "--config %CONFIG% on 3" << false << QByteArray() << "O3A" << "" << "";
}

void TestCtlBroker::commands()
{
    QFETCH(QString, arguments);
    QFETCH(bool, board);
    QFETCH(QByteArray, inputs);
    QFETCH(QString, wire);
    QFETCH(QString, later);
    QFETCH(QString, output);

    Rig rig;
    QVERIFY(rig.start());
    if (!inputs.isEmpty()) {
        QVERIFY(rig.pty.write(inputs));
        QVERIFY(rig.published("input/1/state", inputs.mid(1, 1) == "A" ? "ON" : "OFF"));
        QVERIFY(rig.published("input/4/state", inputs.mid(4, 1) == "A" ? "ON" : "OFF"));
    }
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("ctl.conf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# varnok-ctl's broker\nbroker = " + rig.broker.address().toUtf8() +
               "\nboard = b\n");
    file.close();

    const QStringList given = words(arguments.replace(QStringLiteral("%CONFIG%"), config));
    const QStringList connection = arguments.startsWith(u"--config") ? QStringList()
                                   : board ? through(rig.broker)
                                           : through(rig.broker, {});
    const Run run = runCtl(connection + given);
    QVERIFY2(run.code == Success, qPrintable(QString::number(run.code) + u' ' + run.err));
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(output))
                 .match(QString::fromUtf8(run.out))
                 .hasMatch(),
             run.out.constData());
    QCOMPARE(run.err, QString());
    // The wire is read on a thread of its own, which may not have had the last bytes yet.
    const qsizetype expected = words(wire).size();
    QVERIFY(rig.wire.waitFor(expected));
    QCOMPARE(words(rig.wire.text()).mid(0, expected), words(wire));
    QVERIFY(rig.wire.waitFor(expected + words(later).size()));
    QCOMPARE(rig.wire.text(), (words(wire) + words(later)).join(u' '));
}

// The relay's state the broker kept from before is no confirmation: a bridge that cannot
// answer (stopped, its connection still up) leaves the command unconfirmed.
void TestCtlBroker::confirmationIsTheBridges()
{
    Rig rig;
    QVERIFY(rig.start());
    QCOMPARE(runCtl(through(rig.broker) + words(QStringLiteral("on 1"))).code, Success);
    QVERIFY(rig.published("relay/1/state", "ON"));

    QVERIFY(::kill(pid_t(rig.bridge.pid()), SIGSTOP) == 0);
    const Run run = runCtl(through(rig.broker) + words(QStringLiteral("on 1")));
    ::kill(pid_t(rig.bridge.pid()), SIGCONT);
    QCOMPARE(run.code, NoBridge);
    QVERIFY2(run.err.contains(QStringLiteral("did not confirm ON on varnok/b/relay/1/set within "
                                             "5 s")),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("may or may not have been switched")),
             qPrintable(run.err));
}

// While its ON cannot go out yet (held by the interlock's wait, longer than the program waits),
// another client switches the relay off: the OFF the bridge publishes then is news, but no
// confirmation of ON. The program ends unconfirmed, and no ON reached the board.
void TestCtlBroker::anotherClientsOffIsNoConfirmation()
{
    Rig rig;
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("b.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("interlock = 1 2\ninterlock-wait = 1min\n");
    config.close();
    QVERIFY(rig.start({QStringLiteral("--config"), config.fileName()}));
    Subscriber states(rig.broker, {QStringLiteral("varnok/b/relay/1/state")});
    QVERIFY(states.waitUntilReady());

    QProcess ctl;
    ctl.start(Ctl, through(rig.broker) + words(QStringLiteral("on 1")));
    QVERIFY(ctl.waitForStarted(Patience));
    // Its ON has reached the bridge, which switched the other of the group off first.
    QVERIFY(rig.wire.waitFor(1));
    QCOMPARE(rig.wire.text(), QStringLiteral("O2D"));
    QVERIFY(publish(rig.broker.port(), QStringLiteral("varnok/b/relay/1/set"), "OFF"));
    QVERIFY(rig.wire.waitFor(2));
    QTRY_VERIFY_WITH_TIMEOUT(states.payloads("varnok/b/relay/1/state").contains("OFF"), Patience);

    QVERIFY(ctl.waitForFinished(Patience));
    const QString errors = QString::fromUtf8(ctl.readAllStandardError());
    QCOMPARE(rig.wire.text(), QStringLiteral("O2D O1D"));
    QVERIFY2(ctl.exitStatus() == QProcess::NormalExit && ctl.exitCode() == NoBridge,
             qPrintable(QString::number(ctl.exitCode()) + u' ' + errors));
    QVERIFY2(errors.contains(QStringLiteral("did not confirm ON on varnok/b/relay/1/set")),
             qPrintable(errors));
}

// A bridge that stops says offline as it goes; one that is killed says it by its will.
void TestCtlBroker::boardOffline_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("bridge stopped") << int(SIGTERM);
    QTest::newRow("bridge killed, its will") << int(SIGKILL);
}

void TestCtlBroker::boardOffline()
{
    QFETCH(int, signalNumber);

    Rig rig;
    QVERIFY(rig.start());
    QVERIFY(::kill(pid_t(rig.bridge.pid()), signalNumber) == 0);
    QVERIFY(rig.bridge.process().waitForFinished(Patience));
    QVERIFY(rig.published("availability", "offline"));
    const qsizetype before = rig.wire.size();

    for (const char *command : {"on 1", "pulse 1 1s", "status"}) {
        const Run run = runCtl(through(rig.broker) + words(QLatin1StringView(command)));
        QCOMPARE(run.code, BoardOffline);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QStringLiteral("varnok-ctl: The board b on the broker %1 is offline, "
                                         "as its bridge says on varnok/b/availability.\n")
                              .arg(rig.broker.address()));
    }
    const Run ports = runCtl(through(rig.broker, {}) + words(QStringLiteral("ports")));
    QCOMPARE(ports.code, Success);
    QCOMPARE(QString::fromUtf8(ports.out),
             QStringLiteral("b = offline, on %1\n").arg(rig.broker.address()));
    QCOMPARE(rig.wire.size(), before);
}

// The inputs, then a line on each change, each with its time, until the board goes offline.
void TestCtlBroker::watchFollowsTheInputs()
{
    Rig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.pty.write("IADDA\r"));
    QVERIFY(rig.published("input/4/state", "ON"));

    QProcess watch;
    watch.start(Ctl, through(rig.broker) + words(QStringLiteral("watch --json")));
    QVERIFY(watch.waitForStarted(Patience));
    const auto nextLine = [&watch]() -> QByteArray {
        const QDeadlineTimer deadline(Patience);
        while (!watch.canReadLine() && !deadline.hasExpired()) {
            watch.waitForReadyRead(50);
        }
        return watch.readLine();
    };
    const QRegularExpression line(
        QStringLiteral(R"(\{"inputs":\[(.*)\],"time":"[-0-9T:.+Z]+"\}\n)"));
    QCOMPARE(line.match(QString::fromUtf8(nextLine())).captured(1),
             QStringLiteral("true,false,false,true"));
    QVERIFY(rig.pty.write("IADDA\r")); // no change: no line
    QVERIFY(rig.pty.write("IDDDA\r"));
    QCOMPARE(line.match(QString::fromUtf8(nextLine())).captured(1),
             QStringLiteral("false,false,false,true"));

    // The bridge publishes every state again when Home Assistant starts: no change, no line.
    Subscriber again(rig.broker, {QStringLiteral("varnok/b/input/1/state")});
    QVERIFY(again.waitUntilReady());
    QVERIFY(publish(rig.broker.port(), QStringLiteral("homeassistant/status"), "online"));
    const auto republished = [&again] {
        const QList<Message> messages = again.messages();
        return std::any_of(messages.begin(), messages.end(),
                           [](const Message &message) { return !message.retained; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(republished(), Patience);
    QVERIFY(rig.pty.write("IADDA\r"));
    QCOMPARE(line.match(QString::fromUtf8(nextLine())).captured(1),
             QStringLiteral("true,false,false,true"));

    rig.bridge.process().terminate();
    QVERIFY(watch.waitForFinished(Patience));
    QCOMPARE(watch.exitCode(), BoardOffline);
    QCOMPARE(watch.readAllStandardOutput(), QByteArray());
    QVERIFY(QString::fromUtf8(watch.readAllStandardError())
                .contains(QStringLiteral("The board b on the broker %1 went offline")
                              .arg(rig.broker.address())));
}

// Two status lines that change every input, back to back: one line each, never a mix of the two.
void TestCtlBroker::watchPrintsOnlyWhatTheBoardSent()
{
    Rig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.pty.write("IDDDD\r"));
    QVERIFY(rig.published("inputs", "OFF,OFF,OFF,OFF"));

    QProcess watch;
    watch.start(Ctl, through(rig.broker) + words(QStringLiteral("watch")));
    QVERIFY(watch.waitForStarted(Patience));
    QCOMPARE(readingLine(watch), QByteArray("in1=off in2=off in3=off in4=off\n"));
    QVERIFY(rig.pty.write("IAAAD\r"));
    QVERIFY(rig.pty.write("IDDDA\r"));
    QCOMPARE(readingLine(watch), QByteArray("in1=on in2=on in3=on in4=off\n"));
    QCOMPARE(readingLine(watch), QByteArray("in1=off in2=off in3=off in4=on\n"));
    // Nothing else came between: the next line is the next reading.
    QVERIFY(rig.pty.write("IADDD\r"));
    QCOMPARE(readingLine(watch), QByteArray("in1=on in2=off in3=off in4=off\n"));
    watch.terminate();
    QVERIFY(watch.waitForFinished(Patience));
    QCOMPARE(watch.exitCode(), Success);
}

// Two watches started at once, each as process 1 of a process namespace of its own, as in two
// containers: each has a connection of its own, and both follow the board.
void TestCtlBroker::watchesWithTheSameProcessId()
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() ||
        QProcess::execute(QStringLiteral("unshare"),
                          words(QStringLiteral("--user --map-root-user --pid --fork true"))) != 0) {
        QSKIP("unshare cannot make a process namespace here");
    }
    Rig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.pty.write("IADDA\r"));
    QVERIFY(rig.published("input/4/state", "ON"));

    std::array<QProcess, 2> watches;
    for (QProcess &watch : watches) {
        watch.start(QStringLiteral("unshare"),
                    words(QStringLiteral("--user --map-root-user --pid --kill-child")) +
                        QStringList{Ctl} + through(rig.broker) + words(QStringLiteral("watch")));
        QVERIFY(watch.waitForStarted(Patience));
    }
    for (QProcess &watch : watches) {
        QCOMPARE(readingLine(watch), QByteArray("in1=on in2=off in3=off in4=on\n"));
    }
    QVERIFY(rig.pty.write("IDDDA\r"));
    for (QProcess &watch : watches) {
        QCOMPARE(readingLine(watch), QByteArray("in1=off in2=off in3=off in4=on\n"));
        QVERIFY2(watch.state() == QProcess::Running, watch.readAllStandardError().constData());
        QCOMPARE(watch.readAllStandardError(), QByteArray());
    }
    // unshare leaves a SIGTERM to the program; a SIGKILL ends it and, with it, the program.
    for (QProcess &watch : watches) {
        watch.kill();
        QVERIFY(watch.waitForFinished(Patience));
    }
}

// A board that has sent no status line yet: the bridge publishes its inputs as unknown.
void TestCtlBroker::inputsNotKnownYet()
{
    Rig rig;
    QVERIFY(rig.start());
    const Run run = runCtl(through(rig.broker) + words(QStringLiteral("status --timeout 300ms")));
    QCOMPARE(run.code, NoStatusLine);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, QStringLiteral("varnok-ctl: The bridge of board b on the broker %1 did not "
                                     "publish every input's state within 300 ms.\n")
                          .arg(rig.broker.address()));
}

// A watch whose broker goes away ends, and says so; it is not left waiting for news. The broker
// is killed: one that stops sends the bridge's will first, and the board is offline then.
void TestCtlBroker::brokerGoesAway()
{
    Rig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.pty.write("IADDA\r"));
    QVERIFY(rig.published("input/4/state", "ON"));
    QProcess watch;
    watch.start(Ctl, through(rig.broker) + words(QStringLiteral("watch")));
    QVERIFY(watch.waitForStarted(Patience));
    QTRY_VERIFY_WITH_TIMEOUT(watch.canReadLine(), Patience); // it watches
    QVERIFY(killBroker(rig.broker));
    QVERIFY(watch.waitForFinished(Patience));
    QCOMPARE(watch.exitCode(), BrokerUnusable);
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    QVERIFY2(err.startsWith(QStringLiteral("varnok-ctl: Lost the connection to the broker %1: ")
                                .arg(rig.broker.address())),
             qPrintable(err));
}

// A board no bridge has announced: nothing kept for it. The listing is empty, and says so.
void TestCtlBroker::noBridge()
{
    TestBroker broker;
    QVERIFY(broker.start());
    for (const char *command : {"on 1", "status", "watch"}) {
        const Run run = runCtl(through(broker) + words(QLatin1StringView(command)));
        QCOMPARE(run.code, NoBridge);
        QVERIFY2(run.err.startsWith(QStringLiteral("varnok-ctl: No bridge announces board b on "
                                                   "the broker %1: nothing is kept on "
                                                   "varnok/b/availability")
                                        .arg(broker.address())),
                 qPrintable(run.err));
    }
    const Run ports = runCtl(through(broker, {}) + words(QStringLiteral("ports --json")));
    QCOMPARE(ports.code, Success);
    QCOMPARE(ports.out, QByteArray("[]\n"));
    QCOMPARE(ports.err, QStringLiteral("varnok-ctl: No board is announced on the broker %1 under "
                                       "varnok/.\n")
                            .arg(broker.address()));
}

// The bridge's own port, asked for directly: in use, with the way through the broker.
void TestCtlBroker::portHeldByTheBridge()
{
    Rig rig;
    QVERIFY(rig.start());
    const Run run = runCtl({QStringLiteral("-d"), rig.pty.slavePath(), QStringLiteral("on"),
                            QStringLiteral("1")});
    QCOMPARE(run.code, 3);
    QVERIFY2(run.err.startsWith(QStringLiteral("varnok-ctl: Error 205: %1 is in use by another "
                                               "program: varnok-mqtt, process %2 ")
                                    .arg(rig.pty.slavePath())
                                    .arg(rig.bridge.pid())) &&
                 run.err.endsWith(QStringLiteral("). The bridge serves this board on an MQTT "
                                                 "broker: reach it there with --broker HOST "
                                                 "--board ID.\n")),
             qPrintable(run.err));
}

// Nobody at the address, or a login the broker refuses: said with the broker's reason.
void TestCtlBroker::brokerUnusable_data()
{
    QTest::addColumn<bool>("brokerRuns");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reason");

    QTest::newRow("nobody listens") << false << "" << "Connection refused.";
    QTest::newRow("wrong password") << true << "wrong" << "not authorised.";
    QTest::newRow("no password") << true << "" << "not authorised.";
}

void TestCtlBroker::brokerUnusable()
{
    QFETCH(bool, brokerRuns);
    QFETCH(QString, password);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString passwords = dir.filePath(QStringLiteral("passwords"));
    QVERIFY(writePasswords(passwords, {{QStringLiteral("ctl"), QStringLiteral("right")}}));
    TestBroker broker(QStringLiteral("password_file %1\n").arg(passwords), false);
    if (brokerRuns) {
        QVERIFY(broker.start());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("VARNOK_MQTT_PASSWORD"));
    if (!password.isEmpty()) {
        environment.insert(QStringLiteral("VARNOK_MQTT_PASSWORD"), password);
    }
    for (const char *command : {"on 1", "ports"}) {
        const Run run = runCtl(through(broker, QString::fromLatin1(command) == u"ports"
                                                   ? QString()
                                                   : QStringLiteral("b")) +
                                   words(QStringLiteral("--username ctl ") +
                                         QLatin1StringView(command)),
                               environment);
        QCOMPARE(run.code, BrokerUnusable);
        QVERIFY2(run.err.startsWith(
                     QStringLiteral("varnok-ctl: Cannot connect to the broker %1: ")
                         .arg(broker.address())),
                 qPrintable(run.err));
        QVERIFY2(run.err.endsWith(reason + u'\n'), qPrintable(run.err));
        QCOMPARE(run.out, QByteArray());
    }
}

// The documented access rules on a real broker: the watcher reads, and its set is refused by the
// broker and said so; the user for one board switches it; the bridge runs under its own user.
void TestCtlBroker::accessRules()
{
    const DocumentedAccessRules rules(AccessRulesPage, QStringLiteral("b"));
    QVERIFY2(rules.problem().isEmpty(), qPrintable(rules.problem()));
    Rig rig(rules.brokerConfig(), false);
    QVERIFY(rig.broker.start());
    // The bridge is started without startBridge(), whose anonymous subscriber this broker refuses.
    QVERIFY(rig.bridge.start(bridgeArguments(rig.broker, rig.pty.slavePath()) +
                             rules.bridgeOptions()));
    QVERIFY(rig.bridge.waitForLine(QStringLiteral("Connected to broker")));
    QVERIFY(rig.pty.write("IADDA\r"));

    const QStringList watcher = through(rig.broker) + words(QStringLiteral("--username watcher"));
    const QStringList switcher = through(rig.broker) + words(QStringLiteral("--username kitchen-switch"));
    const QProcessEnvironment asWatcher =
        withPassword(DocumentedAccessRules::password(QStringLiteral("watcher")));
    QTRY_COMPARE_WITH_TIMEOUT(
        runCtl(watcher + words(QStringLiteral("status")), asWatcher).out,
        QByteArray("in1=on in2=off in3=off in4=on\n"), Patience);

    for (const char *command : {"on 1", "pulse 1 1s"}) {
        const Run refused = runCtl(watcher + words(QLatin1StringView(command)), asWatcher);
        QCOMPARE(refused.code, NotAllowed);
        QVERIFY2(refused.err.contains(QStringLiteral("varnok-ctl: The broker %1 refused ")
                                          .arg(rig.broker.address())),
                 qPrintable(refused.err));
        QVERIFY2(refused.err.endsWith(QStringLiteral(": Not authorized. Nothing was switched.\n")),
                 qPrintable(refused.err));
    }
    const Run allowed =
        runCtl(switcher + words(QStringLiteral("on 2")),
               withPassword(DocumentedAccessRules::password(QStringLiteral("kitchen-switch"))));
    QVERIFY2(allowed.code == Success, qPrintable(allowed.err));
    // The bridge takes commands in order: had the watcher's gone through, it would be first.
    QVERIFY(rig.wire.waitFor(1));
    QCOMPARE(rig.wire.text(), QStringLiteral("O2A"));
    const Run ports = runCtl(through(rig.broker, {}) + words(QStringLiteral("--username watcher "
                                                                           "ports")),
                             asWatcher);
    QCOMPARE(QString::fromUtf8(ports.out),
             QStringLiteral("b = online, on %1\n").arg(rig.broker.address()));
}

// The bridge times a pulse itself: a client killed right after it published leaves no relay on.
// The bridge is held still meanwhile, so the client is surely gone before the pulse begins.
void TestCtlBroker::pulseEndsWithoutTheClient()
{
    Rig rig;
    QVERIFY(rig.start());
    Subscriber pulses(rig.broker, {QStringLiteral("varnok/b/relay/3/pulse")});
    QVERIFY(pulses.waitUntilReady());
    QVERIFY(::kill(pid_t(rig.bridge.pid()), SIGSTOP) == 0);
    QProcess pulse;
    pulse.start(Ctl, through(rig.broker) + words(QStringLiteral("pulse 3 1s")));
    QVERIFY(pulse.waitForStarted(Patience));
    QTRY_COMPARE_WITH_TIMEOUT(pulses.payloads("varnok/b/relay/3/pulse"),
                              QList<QByteArray>{"1000ms"}, Patience);
    pulse.kill();
    QVERIFY(pulse.waitForFinished(Patience));
    QCOMPARE(pulse.exitStatus(), QProcess::CrashExit);
    QCOMPARE(rig.wire.size(), 0);

    QVERIFY(::kill(pid_t(rig.bridge.pid()), SIGCONT) == 0);
    QVERIFY(rig.wire.waitFor(2));
    QCOMPARE(rig.wire.text(), QStringLiteral("O3A O3D"));
}

// A site whose broker is linked to the bridge's: switching, the inputs and the listing all
// reach the board through the broker in front.
void TestCtlBroker::acrossLinkedBrokers()
{
    Rig rig;
    QVERIFY(rig.start());
    TestBroker site(linkedTo(rig.broker.port()));
    QVERIFY(site.start());
    // The link is up once the availability the bridge keeps is here too.
    QVERIFY2(Rig::hasLast(site, "availability", "online"), site.log().constData());

    const Run on = runCtl(through(site) + words(QStringLiteral("on 1")));
    QVERIFY2(on.code == Success, qPrintable(QString::number(on.code) + u' ' + on.err));
    QCOMPARE(on.err, QString());
    QVERIFY(rig.wire.waitFor(1));
    QCOMPARE(rig.wire.text(), QStringLiteral("O1A"));

    QVERIFY(rig.pty.write("IADDA\r"));
    QVERIFY(Rig::hasLast(site, "input/4/state", "ON"));
    const Run status = runCtl(through(site) + words(QStringLiteral("status")));
    QVERIFY2(status.code == Success,
             qPrintable(QString::number(status.code) + u' ' + status.err));
    QCOMPARE(status.out, QByteArray("in1=on in2=off in3=off in4=on\n"));

    const Run ports = runCtl(through(site, {}) + words(QStringLiteral("ports")));
    QCOMPARE(ports.code, Success);
    QCOMPARE(QString::fromUtf8(ports.out),
             QStringLiteral("b = online, on %1\n").arg(site.address()));
    QCOMPARE(ports.err, QString());
}

// The bridge's broker restarts: the site's broker, linked to it, kept the bridge's will and hands
// it back once the link is up again. The bridge answers it: both say online, and the board is
// there for a client of either.
void TestCtlBroker::availabilityAfterTheBrokerRestarts()
{
    Rig rig;
    QVERIFY(rig.start());
    TestBroker site(linkedTo(rig.broker.port()));
    QVERIFY(site.start());
    QVERIFY2(Rig::hasLast(site, "availability", "online"), site.log().constData());

    rig.broker.stop();
    QVERIFY(Rig::hasLast(site, "availability", "offline"));
    QVERIFY(rig.broker.start(TestBroker::Ports::Keep));
    QTRY_COMPARE_WITH_TIMEOUT(rig.bridge.count(QStringLiteral("Connected to broker")), 2,
                              Patience);
    QVERIFY(Rig::hasLast(site, "availability", "online"));
    QVERIFY(rig.published("availability", "online"));
    // Still so once the link has had time to hand back what it kept.
    QTest::qWait(2000);
    QVERIFY(rig.published("availability", "online"));
    QVERIFY(Rig::hasLast(site, "availability", "online"));
    const Run ports = runCtl(through(site, {}) + words(QStringLiteral("ports")));
    QCOMPARE(QString::fromUtf8(ports.out),
             QStringLiteral("b = online, on %1\n").arg(site.address()));
}

QTEST_GUILESS_MAIN(TestCtlBroker)
// libmosquitto and its TLS libraries are loaded only by a command that uses a broker: a script
// switching a local port pays nothing for them at its start.
void TestCtlBroker::mqttLibraryOnlyForTheBroker_data()
{
    QTest::addColumn<bool>("throughTheBroker");
    QTest::newRow("a local port") << false;
    QTest::newRow("a board on the broker") << true;
}

void TestCtlBroker::mqttLibraryOnlyForTheBroker()
{
    QFETCH(bool, throughTheBroker);

    Rig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.pty.write("IADDA\r"));
    QVERIFY(rig.published("input/4/state", "ON"));
    QProcess watch;
    watch.start(Ctl, throughTheBroker ? through(rig.broker) + words(QStringLiteral("watch"))
                                      : words(QStringLiteral("-p 0 watch")));
    QVERIFY(watch.waitForStarted(Patience));
    QTRY_VERIFY_WITH_TIMEOUT(watch.canReadLine(), Patience); // it watches
    QFile maps(QStringLiteral("/proc/%1/maps").arg(watch.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    const qint64 pid = watch.processId();
    watch.kill();
    QVERIFY(watch.waitForFinished(Patience));
    removeLocksOf(pid); // of its demo board's pty
    QCOMPARE(mapped.contains("/libmosquitto.so"), throughTheBroker);
    QCOMPARE(mapped.contains("/libssl.so"), throughTheBroker);
}

#include "tst_ctlbroker.moc"
