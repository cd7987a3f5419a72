#include "duration.h"
#include "invocation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace varnok;
using namespace varnok::ctl;

namespace {

QStringList commandLine(const QString &arguments)
{
    return QStringList{QStringLiteral("varnok-ctl")} + arguments.split(u' ', Qt::SkipEmptyParts);
}

// The invocation in one line, so a table row states all of it.
QString described(const Invocation &invocation)
{
    static const char *const names[] = {"ports", "on", "off", "pulse", "status", "watch"};
    QString port = QStringLiteral("none");
    if (!invocation.broker &&
        (invocation.command != Command::Ports || std::holds_alternative<QString>(invocation.port))) {
        port = std::holds_alternative<qint16>(invocation.port)
                   ? QString::number(std::get<qint16>(invocation.port))
                   : std::get<QString>(invocation.port);
    }
    QStringList relays;
    for (const int relay : invocation.relays) {
        relays << QString::number(relay);
    }
    QString broker;
    if (const std::optional<BrokerTarget> &target = invocation.broker) {
        const BrokerOptions &options = target->options;
        broker = QStringLiteral(" broker=%1:%2 prefix=%3 board=%4%5%6%7")
                     .arg(options.host)
                     .arg(options.port)
                     .arg(options.topicPrefix, target->board.isEmpty() ? QStringLiteral("none")
                                                                        : target->board,
                          options.username.isEmpty() ? QString()
                                                     : QStringLiteral(" user=") + options.username,
                          options.passwordFile.isEmpty()
                              ? QString()
                              : QStringLiteral(" password-file=") + options.passwordFile,
                          options.tls ? QStringLiteral(" tls") : QString());
    }
    return QStringLiteral("%1 port=%2 relays=%3 duration=%4 timeout=%5%6%7%8")
        .arg(QLatin1StringView(names[static_cast<int>(invocation.command)]), port,
             relays.join(u','))
        .arg(invocation.duration.count())
        .arg(invocation.timeout.count())
        .arg(invocation.format == Format::Json        ? QStringLiteral(" json")
             : invocation.format == Format::JsonLines ? QStringLiteral(" json-lines")
                                                      : QString())
        .arg(invocation.reconnect ? QStringLiteral(" reconnect") : QString(),
             invocation.probe ? QStringLiteral(" probe") : QString()) +
           broker;
}

} // namespace

class TestCtlArguments : public QObject
{
    Q_OBJECT

private slots:
    void durations_data();
    void durations();
    void badDurations_data();
    void badDurations();
    void invocations_data();
    void invocations();
    void usageErrors_data();
    void usageErrors();
    void throughTheBroker_data();
    void throughTheBroker();
    void helpAndVersion();
};

void TestCtlArguments::durations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("milliseconds");

    QTest::newRow("milliseconds") << QStringLiteral("500ms") << qint64(500);
    QTest::newRow("seconds") << QStringLiteral("2s") << qint64(2000);
    QTest::newRow("seconds with a fraction") << QStringLiteral("1.5s") << qint64(1500);
    QTest::newRow("one millisecond in seconds") << QStringLiteral("0.001s") << qint64(1);
    QTest::newRow("trailing zeros past the millisecond")
        << QStringLiteral("1.25000s") << qint64(1250);
    QTest::newRow("a zero fraction of a millisecond") << QStringLiteral("7.0ms") << qint64(7);
    QTest::newRow("leading zeros") << QStringLiteral("007s") << qint64(7000);
    QTest::newRow("the longest a timer takes, in ms")
        << QStringLiteral("2147483647ms") << qint64(2147483647);
    QTest::newRow("the longest a timer takes, in s")
        << QStringLiteral("2147483.647s") << qint64(2147483647);
    QTest::newRow("minutes") << QStringLiteral("10min") << qint64(600000);
    QTest::newRow("minutes with a fraction") << QStringLiteral("1.5min") << qint64(90000);
    QTest::newRow("a minute's fraction down to the millisecond")
        << QStringLiteral("0.0005min") << qint64(30);
    QTest::newRow("hours") << QStringLiteral("2h") << qint64(7200000);
    QTest::newRow("hours with a fraction") << QStringLiteral("0.25h") << qint64(900000);
    QTest::newRow("a millisecond short of the longest, in min")
        << QStringLiteral("35791.3941min") << qint64(2147483646);
}

void TestCtlArguments::durations()
{
    QFETCH(QString, text);
    QFETCH(qint64, milliseconds);

    const auto parsed = parseDuration(text);
    if (const auto *message = std::get_if<QString>(&parsed)) {
        QFAIL(qPrintable(*message));
    }
    QCOMPARE(std::get<Milliseconds>(parsed).count(), milliseconds);
}

void TestCtlArguments::badDurations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    const QString notDuration =
        QStringLiteral(" is not a duration: write it as 500ms, 2s or 1.5s.");
    QTest::newRow("negative") << QStringLiteral("-1s")
                              << QStringLiteral("\"-1s\" is negative: a duration must last at "
                                                "least 1ms.");
    QTest::newRow("zero") << QStringLiteral("0s")
                          << QStringLiteral("\"0s\" is no time at all: a duration must last at "
                                            "least 1ms.");
    QTest::newRow("zero with a fraction")
        << QStringLiteral("0.000s")
        << QStringLiteral("\"0.000s\" is no time at all: a duration must last at least 1ms.");
    const QString unknownUnit =
        QStringLiteral(" has an unknown unit: use ms, s, min or h, as in 500ms or 10min.");
    QTest::newRow("no unit") << QStringLiteral("500")
                             << QStringLiteral("\"500\" needs a unit: ms, s, min or h, as in "
                                               "500ms or 2s.");
    QTest::newRow("unknown unit") << QStringLiteral("1d") << QStringLiteral("\"1d\"") + unknownUnit;
    QTest::newRow("unit in capitals")
        << QStringLiteral("2S") << QStringLiteral("\"2S\"") + unknownUnit;
    QTest::newRow("minutes as m") << QStringLiteral("10m")
                                  << QStringLiteral("\"10m\"") + unknownUnit;
    QTest::newRow("hours in capitals")
        << QStringLiteral("1H") << QStringLiteral("\"1H\"") + unknownUnit;
    QTest::newRow("minutes finer than a millisecond")
        << QStringLiteral("0.00001min")
        << QStringLiteral("\"0.00001min\" is finer than a millisecond: durations are whole "
                          "milliseconds.");
    QTest::newRow("one millisecond past the longest, in h")
        << QStringLiteral("596.5233h")
        << QStringLiteral("\"596.5233h\" is too long: the longest duration is 2147483647ms "
                          "(about 24 days).");
    QTest::newRow("part of a millisecond")
        << QStringLiteral("1.5ms")
        << QStringLiteral("\"1.5ms\" is finer than a millisecond: durations are whole "
                          "milliseconds.");
    QTest::newRow("seconds finer than a millisecond")
        << QStringLiteral("1.0005s")
        << QStringLiteral("\"1.0005s\" is finer than a millisecond: durations are whole "
                          "milliseconds.");
    QTest::newRow("one past the longest")
        << QStringLiteral("2147483648ms")
        << QStringLiteral("\"2147483648ms\" is too long: the longest duration is 2147483647ms "
                          "(about 24 days).");
    QTest::newRow("one millisecond past the longest, in s")
        << QStringLiteral("2147483.648s")
        << QStringLiteral("\"2147483.648s\" is too long: the longest duration is 2147483647ms "
                          "(about 24 days).");
    QTest::newRow("more digits than any integer, quoted short")
        << QStringLiteral("99999999999999999999999999s")
        << QStringLiteral("\"999999999999999999999999... (27 characters)\" is too long: the "
                          "longest duration is 2147483647ms (about 24 days).");
    QTest::newRow("2^64 + 1 ms, which 64 bits would wrap to 1")
        << QStringLiteral("18446744073709551617ms")
        << QStringLiteral("\"18446744073709551617ms\" is too long: the longest duration is "
                          "2147483647ms (about 24 days).");
    QTest::newRow("empty") << QString() << QStringLiteral("\"\"") + notDuration;
    QTest::newRow("unit alone") << QStringLiteral("ms") << QStringLiteral("\"ms\"") + notDuration;
    QTest::newRow("no digit before the point")
        << QStringLiteral(".5s") << QStringLiteral("\".5s\"") + notDuration;
    QTest::newRow("no digit after the point")
        << QStringLiteral("5.s") << QStringLiteral("\"5.s\"") + notDuration;
    QTest::newRow("decimal comma")
        << QStringLiteral("1,5s") << QStringLiteral("\"1,5s\"") + notDuration;
    QTest::newRow("plus sign") << QStringLiteral("+1s") << QStringLiteral("\"+1s\"") + notDuration;
    QTest::newRow("blank inside") << QStringLiteral("1 s")
                                  << QStringLiteral("\"1 s\"") + notDuration;
    QTest::newRow("exponent") << QStringLiteral("1e3ms")
                              << QStringLiteral("\"1e3ms\"") + notDuration;
    QTest::newRow("digit that is not ASCII")
        << QStringLiteral("\u0665s") << QStringLiteral("\"\u0665s\"") + notDuration;
}

void TestCtlArguments::badDurations()
{
    QFETCH(QString, text);
    QFETCH(QString, message);

    const auto parsed = parseDuration(text);
    QVERIFY(std::holds_alternative<QString>(parsed));
    QCOMPARE(std::get<QString>(parsed), message);
}

void TestCtlArguments::invocations_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("invocation");

    QTest::newRow("several relays on, in their order")
        << QStringLiteral("on 1 3 4 -p 2")
        << QStringLiteral("on port=2 relays=1,3,4 duration=0 timeout=3000");
    QTest::newRow("a relay twice") << QStringLiteral("--port 1 off 4 4")
                                   << QStringLiteral("off port=1 relays=4,4 duration=0 "
                                                     "timeout=3000");
    QTest::newRow("demo board") << QStringLiteral("on 2 --port=0")
                                << QStringLiteral("on port=0 relays=2 duration=0 timeout=3000");
    QTest::newRow("negative port number, refused only when opened")
        << QStringLiteral("-p -1 on 1")
        << QStringLiteral("on port=-1 relays=1 duration=0 timeout=3000");
    QTest::newRow("stable device name")
        << QStringLiteral("-d /dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0 on 1")
        << QStringLiteral("on port=/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0 "
                          "relays=1 duration=0 timeout=3000");
    QTest::newRow("pulse") << QStringLiteral("pulse 2 1.5s -d /dev/ttyUSB0")
                           << QStringLiteral("pulse port=/dev/ttyUSB0 relays=2 duration=1500 "
                                             "timeout=3000");
    QTest::newRow("status with a timeout, as JSON")
        << QStringLiteral("status -p 1 --timeout 250ms --json")
        << QStringLiteral("status port=1 relays= duration=0 timeout=250 json");
    QTest::newRow("watch, reconnecting")
        << QStringLiteral("--reconnect watch --device /dev/ttyACM0")
        << QStringLiteral("watch port=/dev/ttyACM0 relays= duration=0 timeout=3000 reconnect");
    QTest::newRow("ports") << QStringLiteral("ports")
                           << QStringLiteral("ports port=none relays= duration=0 timeout=3000");
    QTest::newRow("ports as JSON") << QStringLiteral("ports --json")
                                   << QStringLiteral("ports port=none relays= duration=0 "
                                                     "timeout=3000 json");
    QTest::newRow("ports as JSON lines") << QStringLiteral("ports --json-lines")
                                         << QStringLiteral("ports port=none relays= duration=0 "
                                                           "timeout=3000 json-lines");
    QTest::newRow("watch as JSON lines")
        << QStringLiteral("watch -p 1 --json-lines")
        << QStringLiteral("watch port=1 relays= duration=0 timeout=3000 json-lines");
    QTest::newRow("ports, probed") << QStringLiteral("ports --probe")
                                   << QStringLiteral("ports port=none relays= duration=0 "
                                                     "timeout=3000 probe");
    QTest::newRow("ports, probed for a while, as JSON")
        << QStringLiteral("--timeout 10s ports --json --probe")
        << QStringLiteral("ports port=none relays= duration=0 timeout=10000 json probe");
    QTest::newRow("one device probed")
        << QStringLiteral("ports --probe -d /dev/pts/3 --timeout 1s")
        << QStringLiteral("ports port=/dev/pts/3 relays= duration=0 timeout=1000 probe");
}

void TestCtlArguments::invocations()
{
    QFETCH(QString, arguments);
    QFETCH(QString, invocation);

    const Parsed parsed = parseInvocation(commandLine(arguments));
    if (const auto *usage = std::get_if<UsageError>(&parsed)) {
        QFAIL(qPrintable(usage->message));
    }
    QVERIFY(std::holds_alternative<Invocation>(parsed));
    QCOMPARE(described(std::get<Invocation>(parsed)), invocation);
}

void TestCtlArguments::usageErrors_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("message");

    const QString negativeDuration =
        QStringLiteral(" is negative: a duration must last at least 1ms.");
    QTest::newRow("nothing") << QString() << QStringLiteral("No command given.");
    QTest::newRow("unknown command")
        << QStringLiteral("dance -p 1")
        << QStringLiteral("Unknown command \"dance\": the commands are ports, on, off, pulse, "
                          "status and watch.");
    QTest::newRow("on without relays")
        << QStringLiteral("on -p 1")
        << QStringLiteral("The on command takes one or more relays, 1 to 4.");
    QTest::newRow("relay 0") << QStringLiteral("on 0 -p 1")
                             << QStringLiteral("There is no relay \"0\": the relays are 1 to 4.");
    QTest::newRow("relay 5") << QStringLiteral("off 5 -p 1")
                             << QStringLiteral("There is no relay \"5\": the relays are 1 to 4.");
    QTest::newRow("relay 12") << QStringLiteral("on 12 -p 1")
                              << QStringLiteral("There is no relay \"12\": the relays are 1 to "
                                                "4.");
    QTest::newRow("a bad relay after good ones")
        << QStringLiteral("on 1 2 x -p 1")
        << QStringLiteral("There is no relay \"x\": the relays are 1 to 4.");
    // A negative relay is a relay that does not exist, and no duration is talked about.
    QTest::newRow("negative relay")
        << QStringLiteral("on -1 -p 1")
        << QStringLiteral("There is no relay \"-1\": the relays are 1 to 4.");
    QTest::newRow("negative relay after good ones")
        << QStringLiteral("-p 1 off 2 -3")
        << QStringLiteral("There is no relay \"-3\": the relays are 1 to 4.");
    QTest::newRow("negative relay to pulse")
        << QStringLiteral("pulse -1 2s -p 1")
        << QStringLiteral("There is no relay \"-1\": the relays are 1 to 4.");
    QTest::newRow("negative pulse")
        << QStringLiteral("pulse 2 -1s -p 1") << QStringLiteral("\"-1s\"") + negativeDuration;
    QTest::newRow("negative pulse without a unit")
        << QStringLiteral("-p 1 pulse 2 -1") << QStringLiteral("\"-1\"") + negativeDuration;
    QTest::newRow("pulse without duration")
        << QStringLiteral("pulse 2 -p 1")
        << QStringLiteral("The pulse command takes a relay and a duration, as in: pulse 2 "
                          "500ms.");
    QTest::newRow("pulse of relay 5")
        << QStringLiteral("pulse 5 1s -p 1")
        << QStringLiteral("There is no relay \"5\": the relays are 1 to 4.");
    QTest::newRow("pulse too long for a timer")
        << QStringLiteral("pulse 2 2147484s -p 1")
        << QStringLiteral("\"2147484s\" is too long: the longest duration is 2147483647ms "
                          "(about 24 days).");
    QTest::newRow("no port") << QStringLiteral("on 1")
                             << QStringLiteral("The on command needs a board: give --port N, "
                                               "--device PATH, or --broker HOST --board ID.");
    QTest::newRow("port and device")
        << QStringLiteral("on 1 -p 1 -d /dev/ttyS0")
        << QStringLiteral("Give one --port or one --device, not more.");
    QTest::newRow("two ports") << QStringLiteral("status -p 1 -p 2")
                               << QStringLiteral("Give one --port or one --device, not more.");
    QTest::newRow("port not a number")
        << QStringLiteral("on 1 -p x")
        << QStringLiteral("--port takes a whole number from -32768 to 32767 (0 is the demo "
                          "board), not \"x\".");
    QTest::newRow("port out of range")
        << QStringLiteral("on 1 -p 40000")
        << QStringLiteral("--port takes a whole number from -32768 to 32767 (0 is the demo "
                          "board), not \"40000\".");
    QTest::newRow("empty device") << QStringLiteral("on 1 --device=")
                                  << QStringLiteral("--device takes the path of a serial "
                                                    "device.");
    QTest::newRow("missing option value")
        << QStringLiteral("on 1 -p") << QStringLiteral("Missing value after '-p'.");
    QTest::newRow("unknown option")
        << QStringLiteral("on 1 -p 1 --force") << QStringLiteral("Unknown option 'force'.");
    const QString portsTakeNoPort = QStringLiteral("The ports command takes no --port, and "
                                                   "--device only with --probe: it lists them "
                                                   "all.");
    QTest::newRow("ports with a port") << QStringLiteral("ports -p 1") << portsTakeNoPort;
    QTest::newRow("probed ports with a port")
        << QStringLiteral("ports --probe -p 1") << portsTakeNoPort;
    QTest::newRow("ports with a device, not probed")
        << QStringLiteral("ports -d /dev/ttyUSB0") << portsTakeNoPort;
    QTest::newRow("probed ports with two devices")
        << QStringLiteral("ports --probe -d /dev/ttyUSB0 -d /dev/ttyUSB1")
        << QStringLiteral("ports --probe takes one --device, not more.");
    QTest::newRow("probed ports with an empty device")
        << QStringLiteral("ports --probe --device=")
        << QStringLiteral("--device takes the path of a serial device.");
    QTest::newRow("status with an argument")
        << QStringLiteral("status -p 1 now")
        << QStringLiteral("The status command takes no arguments.");
    QTest::newRow("zero timeout")
        << QStringLiteral("status -p 1 --timeout 0s")
        << QStringLiteral("--timeout: \"0s\" is no time at all: a duration must last at least "
                          "1ms.");
    QTest::newRow("timeout outside status") << QStringLiteral("watch -p 1 --timeout 1s")
                                            << QStringLiteral("--timeout is for status and ports "
                                                              "--probe only.");
    QTest::newRow("timeout for ports without probing")
        << QStringLiteral("ports --timeout 1s")
        << QStringLiteral("--timeout is for status and ports --probe only.");
    QTest::newRow("probe outside ports")
        << QStringLiteral("status -p 1 --probe") << QStringLiteral("--probe is for ports only.");
    QTest::newRow("reconnect outside watch") << QStringLiteral("status -p 1 --reconnect")
                                             << QStringLiteral("--reconnect is for watch only.");
    QTest::newRow("JSON for a command that prints nothing")
        << QStringLiteral("on 1 -p 1 --json")
        << QStringLiteral("--json is for ports, status and watch only.");
    QTest::newRow("JSON lines for a command that prints nothing")
        << QStringLiteral("pulse 1 1s -p 1 --json-lines")
        << QStringLiteral("--json-lines is for ports, status and watch only.");
    QTest::newRow("both JSON forms") << QStringLiteral("ports --json --json-lines")
                                     << QStringLiteral("Give --json or --json-lines, not both.");
}

// The broker's settings from the command line and from a config file (%CONFIG%, holding
// `config`), checked before anything is sent; the invocation, or the usage error ("error: ...").
void TestCtlArguments::throughTheBroker_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("expected");

    const QString none;
    QTest::newRow("on through the broker")
        << QStringLiteral("--broker pi.local --board kitchen on 1 2") << none
        << QStringLiteral("on port=none relays=1,2 duration=0 timeout=3000 broker=pi.local:1883 "
                          "prefix=varnok board=kitchen");
    QTest::newRow("pulse with a port, a prefix and a user")
        << QStringLiteral("pulse 3 500ms --broker 10.0.0.2:1884 --board b --topic-prefix "
                          "site/relays --username ctl")
        << none
        << QStringLiteral("pulse port=none relays=3 duration=500 timeout=3000 "
                          "broker=10.0.0.2:1884 prefix=site/relays board=b user=ctl");
    QTest::newRow("status as JSON over TLS")
        << QStringLiteral("status --json --broker pi --tls --board b") << none
        << QStringLiteral("status port=none relays= duration=0 timeout=3000 json "
                          "broker=pi:8883 prefix=varnok board=b tls");
    QTest::newRow("ports on the broker")
        << QStringLiteral("ports --broker pi --json-lines") << none
        << QStringLiteral("ports port=none relays= duration=0 timeout=3000 json-lines "
                          "broker=pi:1883 prefix=varnok board=none");
    QTest::newRow("everything from the config file")
        << QStringLiteral("--config %CONFIG% watch")
        << QStringLiteral("broker = pi.local:1999\nboard = garage\nusername = watcher\n"
                          "password-file = /etc/varnok/ctl.password\n")
        << QStringLiteral("watch port=none relays= duration=0 timeout=3000 "
                          "broker=pi.local:1999 prefix=varnok board=garage user=watcher "
                          "password-file=/etc/varnok/ctl.password");
    QTest::newRow("the command line wins over the config file")
        << QStringLiteral("--config %CONFIG% --board shed --broker other off 4")
        << QStringLiteral("broker = pi.local\nboard = garage\n")
        << QStringLiteral("off port=none relays=4 duration=0 timeout=3000 broker=other:1883 "
                          "prefix=varnok board=shed");
    QTest::newRow("ports leave the config file's board aside")
        << QStringLiteral("--config %CONFIG% ports") << QStringLiteral("board = garage\n")
        << QStringLiteral("ports port=none relays= duration=0 timeout=3000 "
                          "broker=localhost:1883 prefix=varnok board=none");

    QTest::newRow("no board") << QStringLiteral("--broker pi on 1") << none
                              << QStringLiteral("error: The on command through the broker "
                                                "needs a board: give --board ID.");
    QTest::newRow("a board for ports")
        << QStringLiteral("--broker pi --board b ports") << none
        << QStringLiteral("error: The ports command takes no --board: it lists the boards "
                          "announced on the broker.");
    QTest::newRow("a board without a broker: the default broker")
        << QStringLiteral("--board b on 1") << none
        << QStringLiteral("on port=none relays=1 duration=0 timeout=3000 broker=localhost:1883 "
                          "prefix=varnok board=b");
    QTest::newRow("a board and a port without a broker")
        << QStringLiteral("--board b -p 1 on 1") << none
        << QStringLiteral("error: Give a port (--port or --device) or a broker (--broker or "
                          "--config), not both.");
    QTest::newRow("a user name without a broker")
        << QStringLiteral("--username u -p 1 on 1") << none
        << QStringLiteral("error: --username is for a board through the broker: give --board "
                          "ID, --broker HOST or --config FILE too.");
    QTest::newRow("a port and a broker")
        << QStringLiteral("--broker pi --board b -p 1 on 1") << none
        << QStringLiteral("error: Give a port (--port or --device) or a broker (--broker or "
                          "--config), not both.");
    QTest::newRow("probing through the broker")
        << QStringLiteral("--broker pi ports --probe") << none
        << QStringLiteral("error: --probe is for a local port, not through the broker.");
    QTest::newRow("a board id that cannot be a topic")
        << QStringLiteral("--broker pi --board a/b on 1") << none
        << QStringLiteral("error: --board: The board id \"a/b\" may hold only letters, digits, "
                          "'_' and '-'.");
    QTest::newRow("a password on the command line")
        << QStringLiteral("--broker pi --board b --password secret on 1") << none
        << QStringLiteral("error: A password is not taken on the command line, where other "
                          "users could read it: use --password-file FILE or the environment "
                          "variable VARNOK_MQTT_PASSWORD.");
    QTest::newRow("a key the config file does not take")
        << QStringLiteral("--config %CONFIG% on 1") << QStringLiteral("board = b\nport = 2\n")
        << QStringLiteral("error: %CONFIG%, line 2: ");
    QTest::newRow("a config file that is not there")
        << QStringLiteral("--config /nonexistent/ctl.conf on 1") << none
        << QStringLiteral("error: ");
}

void TestCtlArguments::throughTheBroker()
{
    QFETCH(QString, arguments);
    QFETCH(QString, config);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ctl.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QString(config).replace(QStringLiteral("\\n"), QStringLiteral("\n")).toUtf8());
    file.close();
    arguments.replace(QStringLiteral("%CONFIG%"), path);
    expected.replace(QStringLiteral("%CONFIG%"), path);

    const Parsed parsed = parseInvocation(commandLine(arguments));
    if (const auto *usage = std::get_if<UsageError>(&parsed)) {
        const QString got = QStringLiteral("error: ") + usage->message;
        // A config file's own problems are worded by the client layer; where it is, is ours.
        QVERIFY2(expected.endsWith(u' ') ? got.startsWith(expected) : got == expected,
                 qPrintable(got));
        return;
    }
    QVERIFY(std::holds_alternative<Invocation>(parsed));
    QCOMPARE(described(std::get<Invocation>(parsed)), expected);
}

void TestCtlArguments::usageErrors()
{
    QFETCH(QString, arguments);
    QFETCH(QString, message);

    const Parsed parsed = parseInvocation(commandLine(arguments));
    QVERIFY(std::holds_alternative<UsageError>(parsed));
    QCOMPARE(std::get<UsageError>(parsed).message, message);
}

void TestCtlArguments::helpAndVersion()
{
    const Parsed help = parseInvocation(commandLine(QStringLiteral("watch --help")));
    QVERIFY(std::holds_alternative<ShownText>(help));
    const QString text = std::get<ShownText>(help).text;
    for (const char *line :
         {"  0        success", "  1        standard output could not be written",
          "  2        usage error", "  3        the port", "  4        no status line",
          "  5        the device went away", "  6        the broker cannot be reached",
          "  7        the board is offline", "  8        no bridge answers",
          "  9        the broker does not allow",
          "  128+N    pulse, status, on, off or ports --probe ended by signal N"}) {
        QVERIFY2(text.contains(QLatin1StringView(line)), line);
    }
    QVERIFY(text.contains(QLatin1StringView("pulse R DURATION")));

    const Parsed version = parseInvocation(commandLine(QStringLiteral("--version")));
    QVERIFY(std::holds_alternative<ShownText>(version));
    QCOMPARE(std::get<ShownText>(version).text, QStringLiteral("varnok-ctl " VARNOK_VERSION "\n"));
}

QTEST_GUILESS_MAIN(TestCtlArguments)
#include "tst_ctlarguments.moc"
