// The board's settings as its config file and the command line give them, and every mistake in
// them named by its line.
#include "boardsetupparse.h"
#include "options.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace varnok;

namespace {

QString kindName(RelayKind kind)
{
    switch (kind) {
    case RelayKind::Switch:
        return QStringLiteral("switch");
    case RelayKind::Outlet:
        return QStringLiteral("outlet");
    case RelayKind::Light:
        return QStringLiteral("light");
    case RelayKind::Fan:
        return QStringLiteral("fan");
    }
    return {};
}

// What differs from a board left as it comes, one part per relay, input or setting, so that a
// table row spells it out.
QString summary(const BoardSetup &setup)
{
    QStringList parts;
    for (int k = 0; k < OutputCount; ++k) {
        const RelaySetup &relay = setup.relays[k];
        QStringList said;
        if (!relay.name.isEmpty()) {
            said << QStringLiteral("\"%1\"").arg(setup.relayName(k));
        }
        if (relay.kind != RelayKind::Switch) {
            said << kindName(relay.kind);
        }
        if (relay.pulse) {
            said << QStringLiteral("pulse %1").arg(relay.pulse->count());
        }
        if (relay.autoOff) {
            said << QStringLiteral("auto-off %1").arg(relay.autoOff->count());
        }
        if (!said.isEmpty()) {
            parts << QStringLiteral("relay %1: ").arg(k + 1) + said.join(u' ');
        }
    }
    for (int i = 0; i < InputCount; ++i) {
        const InputSetup &input = setup.inputs[i];
        QStringList said;
        if (!input.name.isEmpty()) {
            said << QStringLiteral("\"%1\"").arg(setup.inputName(i));
        }
        if (!input.deviceClass.isEmpty()) {
            said << input.deviceClass;
        }
        if (input.inverted) {
            said << QStringLiteral("inverted");
        }
        if (!said.isEmpty()) {
            parts << QStringLiteral("input %1: ").arg(i + 1) + said.join(u' ');
        }
    }
    for (const QList<int> &group : setup.interlocks) {
        QStringList numbers;
        for (const int index : group) {
            numbers << QString::number(index + 1);
        }
        parts << QStringLiteral("interlock ") + numbers.join(u' ');
    }
    if (setup.interlockWait != std::chrono::milliseconds(1000)) {
        parts << QStringLiteral("wait %1").arg(setup.interlockWait.count());
    }
    if (setup.relaysAtStart == RelaysAtStart::Off) {
        parts << QStringLiteral("start off");
    } else if (setup.relaysAtStart == RelaysAtStart::Restore) {
        parts << QStringLiteral("start restore");
    }
    if (setup.statusTimeout) {
        parts << QStringLiteral("timeout %1").arg(setup.statusTimeout->count());
    }
    if (!setup.suggestedArea.isEmpty()) {
        parts << QStringLiteral("area \"%1\"").arg(setup.suggestedArea);
    }
    return parts.isEmpty() ? QStringLiteral("as it comes") : parts.join(QStringLiteral("; "));
}

} // namespace

class TestBoardSetup : public QObject
{
    Q_OBJECT

private slots:
    void setups_data();
    void setups();
    void names();
    void exampleConfig();
};

void TestBoardSetup::setups_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("commandLine");
    QTest::addColumn<QString>("expected");

    const QStringList none;
    const QByteArray board = "port = 0\n";

    // Good files.
    QTest::newRow("nothing set") << board << none << "as it comes";
    QTest::newRow("every setting")
        << board + "relay-1-name = Porch light\n"
                   "relay-1-kind = light\n"
                   "relay-1-pulse = 500ms\n"
                   "relay-1-auto-off = 10min\n"
                   "input-2-name = Door\n"
                   "input-2-class = door\n"
                   "input-2-invert = yes\n"
                   "interlock = 3 4\n"
                   "interlock-wait = 500ms\n"
                   "relays-at-start = restore\n"
                   "status-timeout = 5s\n"
                   "suggested-area = Garage\n"
        << none
        << "relay 1: \"Porch light\" light pulse 500 auto-off 600000; input 2: \"Door\" door "
           "inverted; interlock 3 4; wait 500; start restore; timeout 5000; area \"Garage\"";
    QTest::newRow("with comments after the values, as the example block shows them")
        << board + "relay-1-name = Porch light\n"
                   "relay-1-kind = light            # switch (the default), outlet, light, fan\n"
                   "relay-1-pulse = 500ms           # a pulse button in Home Assistant\n"
                   "interlock = 3 4                 # a group; one line per group\n"
                   "relays-at-start = unknown       # unknown (the default), off, restore\n"
                   "status-timeout = 5s             # off by default\n"
        << none << "relay 1: \"Porch light\" light pulse 500; interlock 3 4; timeout 5000";
    QTest::newRow("each kind, in any case")
        << board + "relay-1-kind = switch\nrelay-2-kind = Outlet\nrelay-3-kind = LIGHT\n"
                   "relay-4-kind = fan\n"
        << none << "relay 2: outlet; relay 3: light; relay 4: fan";
    QTest::newRow("classes from both ends of the list, and the invert words")
        << board + "input-1-class = battery\ninput-2-class = Window\ninput-3-invert = true\n"
                   "input-4-invert = no\ninput-1-invert = off\n"
        << none << "input 1: battery; input 2: window; input 3: inverted";
    QTest::newRow("two groups, one per line, with commas or blanks")
        << board + "interlock = 1,2\ninterlock = 4  3\n"
        << none << "interlock 1 2; interlock 4 3";
    QTest::newRow("a group of every relay") << board + "interlock = 1 2 3 4\n"
                                            << none << "interlock 1 2 3 4";
    QTest::newRow("a quoted name keeps its blanks and '#'")
        << board + "relay-2-name = \" Gate #2 \"\n"
        << none << "relay 2: \" Gate #2 \"";
    QTest::newRow("status timeout off, start off")
        << board + "status-timeout = off\nrelays-at-start = off\n"
        << none << "start off";
    QTest::newRow("the command line wins")
        << board + "relays-at-start = off\nstatus-timeout = 5s\nsuggested-area = Garage\n"
        << QStringList{"--relays-at-start", "restore", "--status-timeout", "off",
                       "--suggested-area",  "Shed"}
        << "start restore; area \"Shed\"";
    QTest::newRow("a bad value in the file is not read where the command line wins")
        << board + "relays-at-start = sometimes\nstatus-timeout = soon\n"
        << QStringList{"--relays-at-start", "off", "--status-timeout=2.5s"}
        << "start off; timeout 2500";
    QTest::newRow("options alone")
        << QByteArray() << QStringList{"-p", "0", "--suggested-area", "Living room"}
        << "area \"Living room\"";

    // Mistakes, each with its line.
    QTest::newRow("unknown kind")
        << board + "\nrelay-1-kind = lamp\n"
        << none << "a.conf, line 3: relay-1-kind takes switch, outlet, light or fan, not \"lamp\"";
    QTest::newRow("a comment after a bad value is not quoted as part of it")
        << board + "relay-1-kind = lamp  # a light\n"
        << none << "a.conf, line 2: relay-1-kind takes switch, outlet, light or fan, not \"lamp\"";
    QTest::newRow("unknown class")
        << board + "input-2-class = doors\n"
        << none
        << "a.conf, line 2: input-2-class takes one of Home Assistant's binary sensor classes "
           "(battery, battery_charging, carbon_monoxide, cold, connectivity, door, garage_door, "
           "gas, heat, light, lock, moisture, motion, moving, occupancy, opening, plug, power, "
           "presence, problem, running, safety, smoke, sound, tamper, update, vibration, "
           "window), not \"doors\"";
    QTest::newRow("bad invert") << board + "input-1-invert = maybe\n"
                                << none
                                << "a.conf, line 2: input-1-invert takes yes or no, not \"maybe\"";
    QTest::newRow("relay 5") << board + "relay-5-name = Fifth\n"
                             << none
                             << "a.conf, line 2: relay-5-name: there is no relay 5; the relays "
                                "are 1 to 4";
    QTest::newRow("relay 0") << board + "relay-0-kind = fan\n"
                             << none
                             << "a.conf, line 2: relay-0-kind: there is no relay 0; the relays "
                                "are 1 to 4";
    QTest::newRow("relay 01") << board + "relay-01-pulse = 1s\n"
                              << none
                              << "a.conf, line 2: relay-01-pulse: there is no relay 01; the "
                                 "relays are 1 to 4";
    QTest::newRow("input 5") << board + "input-5-class = door\n"
                             << none
                             << "a.conf, line 2: input-5-class: there is no input 5; the inputs "
                                "are 1 to 4";
    QTest::newRow("a field relays do not have")
        << board + "relay-1-class = door\n"
        << none << "a.conf, line 2: unknown key \"relay-1-class\"";
    QTest::newRow("a relay without its number")
        << board + "relay-name = Porch\n"
        << none << "a.conf, line 2: unknown key \"relay-name\"";
    QTest::newRow("the same relay's name twice")
        << board + "relay-1-name = A\nrelay-1-name = B\n"
        << none << "a.conf, line 3: relay-1-name is set twice";
    QTest::newRow("a relay in two groups")
        << board + "interlock = 1 2\n\ninterlock = 3 2\n"
        << none
        << "a.conf, line 4: interlock: relay 2 is in the group of line 2 already; a relay is in "
           "one group at most";
    QTest::newRow("a group of one")
        << board + "interlock = 3\n"
        << none << "a.conf, line 2: interlock takes a group of two relays or more, as in 3 4";
    QTest::newRow("a relay twice in its group")
        << board + "interlock = 3 3\n"
        << none << "a.conf, line 2: interlock names relay 3 twice";
    QTest::newRow("a relay out of range in a group")
        << board + "interlock = 3 5\n"
        << none << "a.conf, line 2: interlock takes relay numbers 1 to 4, as in 3 4, not \"5\"";
    QTest::newRow("a range for a group")
        << board + "interlock = 1-2\n"
        << none << "a.conf, line 2: interlock takes relay numbers 1 to 4, as in 3 4, not \"1-2\"";
    QTest::newRow("a pulse of no time")
        << board + "relay-1-pulse = 0s\n"
        << none
        << "a.conf, line 2: relay-1-pulse: \"0s\" is no time at all: a duration must last at "
           "least 1ms.";
    QTest::newRow("an auto-off without a unit")
        << board + "relay-2-auto-off = 10\n"
        << none
        << "a.conf, line 2: relay-2-auto-off: \"10\" needs a unit: ms, s, min or h, as in 500ms "
           "or 2s.";
    QTest::newRow("an interlock wait in days")
        << board + "interlock-wait = 1d\n"
        << none
        << "a.conf, line 2: interlock-wait: \"1d\" has an unknown unit: use ms, s, min or h, as "
           "in 500ms or 10min.";
    QTest::newRow("a status timeout too long for a timer")
        << board + "status-timeout = 600h\n"
        << none
        << "a.conf, line 2: status-timeout: \"600h\" is too long: the longest duration is "
           "2147483647ms (about 24 days).";
    QTest::newRow("unknown start")
        << board + "relays-at-start = on\n"
        << none << "a.conf, line 2: relays-at-start takes unknown, off or restore, not \"on\"";
    QTest::newRow("an empty name") << board + "input-3-name = \"\"\n"
                                   << none << "a.conf, line 2: input-3-name has no value";
    QTest::newRow("a name too long")
        << board + "relay-1-name = " + QByteArray(101, 'x') + "\n"
        << none << "a.conf, line 2: relay-1-name is 101 characters long; a name has 100 at most";
    QTest::newRow("a tab in a name")
        << board + "input-1-name = Back\tdoor\n"
        << none << "a.conf, line 2: input-1-name holds a control character (U+0009)";
    QTest::newRow("an escape in the area")
        << board + "suggested-area = Gar\x1b[31mage\n"
        << none << "a.conf, line 2: suggested-area holds a control character (U+001b)";
    QTest::newRow("the first mistake is told")
        << board + "relay-1-kind = lamp\nrelay-2-kind = bulb\n"
        << none << "a.conf, line 2: relay-1-kind takes switch, outlet, light or fan, not \"lamp\"";

    // Mistakes on the command line, named by the option.
    QTest::newRow("a status timeout without a unit")
        << board << QStringList{"--status-timeout", "5"}
        << "--status-timeout: \"5\" needs a unit: ms, s, min or h, as in 500ms or 2s.";
    QTest::newRow("unknown start on the command line")
        << board << QStringList{"--relays-at-start", "last"}
        << "--relays-at-start takes unknown, off or restore, not \"last\"";
    QTest::newRow("an empty area on the command line")
        << board << QStringList{"--suggested-area", ""} << "--suggested-area is empty";
    QTest::newRow("a line feed in the area")
        << board << QStringList{"--suggested-area", "a\nb"}
        << "--suggested-area holds a control character (U+000a)";
}

// Through the parse of the file and the command line, as the bridge reads them.
void TestBoardSetup::setups()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, commandLine);
    QFETCH(QString, expected);

    const auto file = parseConfigText(text, QStringLiteral("a.conf"));
    const auto line = parseCommandLine(QStringList{"varnok-mqtt"} + commandLine);
    QString shown;
    if (const auto *problem = std::get_if<QString>(&file)) {
        shown = *problem;
    } else {
        if (const auto *problem = std::get_if<QString>(&line)) {
            QFAIL(qPrintable(*problem));
        }
        const auto settings =
            toSettings(std::get<ConfigFile>(file), std::get<CommandLine>(line).values);
        shown = std::holds_alternative<QString>(settings)
                    ? std::get<QString>(settings)
                    : summary(std::get<BridgeSettings>(settings).setup);
    }
    QCOMPARE(shown, expected);
}

// A name counts characters, not bytes; the default names number from 1.
void TestBoardSetup::names()
{
    const QByteArray hundred = QString(100, QChar(0x00fc)).toUtf8(); // "ü", two bytes each
    const auto file = parseConfigText("relay-3-name = " + hundred + "\ninput-4-name = Tür\n");
    QVERIFY(std::holds_alternative<ConfigFile>(file));
    const auto setup = parseBoardSetup(std::get<ConfigFile>(file), {});
    if (const auto *problem = std::get_if<QString>(&setup)) {
        QFAIL(qPrintable(*problem));
    }
    const BoardSetup &board = std::get<BoardSetup>(setup);
    QCOMPARE(board.relayName(2), QString::fromUtf8(hundred));
    QCOMPARE(board.relayName(0), QString("Relay 1"));
    QCOMPARE(board.inputName(3), QString("Tür"));
    QCOMPARE(board.inputName(1), QString("Input 2"));
    QCOMPARE(inputClasses().size(), 28);
}

// The commented example that ships has a line for every setting, and each of them, taken in,
// is read as it says.
void TestBoardSetup::exampleConfig()
{
    QFile example(QStringLiteral(VARNOK_EXAMPLE_CONF));
    QVERIFY2(example.open(QIODevice::ReadOnly), qPrintable(example.fileName()));
    const QRegularExpression setting(QStringLiteral("^#([a-z0-9-]+) = "));
    QByteArray taken;
    QStringList keys;
    for (const QByteArray &line : example.readAll().split('\n')) {
        const QRegularExpressionMatch match = setting.match(QString::fromUtf8(line));
        // The board is named once, by its device.
        if (match.hasMatch() && match.captured(1) != u"port") {
            taken += line.mid(1) + '\n';
            keys << match.captured(1);
        }
    }
    const QRegularExpression option(QStringLiteral("^ +(?:-\\w, )?--([a-z-]+)"),
                                    QRegularExpression::MultilineOption);
    for (auto it = option.globalMatch(helpText()); it.hasNext();) {
        const QString name = it.next().captured(1);
        const QStringList notSettings{"help", "help-all", "version", "config", "remove", "port"};
        QVERIFY2(notSettings.contains(name) || keys.contains(name), qPrintable(name));
    }
    for (const QString key :
         {"relay-1-name", "relay-1-kind", "relay-2-pulse", "relay-1-auto-off", "input-2-name",
          "input-2-class", "input-2-invert", "interlock", "interlock-wait"}) {
        QVERIFY2(keys.contains(key), qPrintable(key));
    }

    const auto file = parseConfigText(taken, QStringLiteral("example.conf"));
    if (const auto *problem = std::get_if<QString>(&file)) {
        QFAIL(qPrintable(*problem));
    }
    const auto settings = toSettings(std::get<ConfigFile>(file), {});
    if (const auto *problem = std::get_if<QString>(&settings)) {
        QFAIL(qPrintable(*problem));
    }
    QCOMPARE(summary(std::get<BridgeSettings>(settings).setup),
             QString("relay 1: \"Porch light\" light auto-off 600000; relay 2: pulse 500; "
                     "input 2: \"Door\" door inverted; interlock 3 4; timeout 5000; "
                     "area \"Garage\""));
}

QTEST_GUILESS_MAIN(TestBoardSetup)
#include "tst_boardsetup.moc"
