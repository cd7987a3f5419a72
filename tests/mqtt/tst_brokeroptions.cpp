// The client layer's broker options as every client of the broker takes them: the command line
// and config file words, the address, the password, the connection they make; and the config
// file reader with a program's own keys.
#include "brokeroptions.h"
#include "clientid.h"
#include "configfile.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace varnok;

namespace {

QString summary(const BrokerOptions &o)
{
    return QStringLiteral("broker=%1:%2 user=%3 password-file=%4 tls=%5 cafile=%6 prefix=%7")
        .arg(o.host)
        .arg(o.port)
        .arg(o.username, o.passwordFile, o.tls ? QStringLiteral("yes") : QStringLiteral("no"),
             o.cafile, o.topicPrefix);
}

// What a client reads with the shared options alone and a config file of broker keys.
QString readOptions(const QStringList &arguments, const QByteArray &configText)
{
    QCommandLineParser parser;
    addBrokerOptions(parser);
    if (!parser.parse(QStringList{QStringLiteral("client")} + arguments)) {
        return QStringLiteral("parser: ") + parser.errorText();
    }
    const auto config =
        parseConfigText(configText, ConfigKeys{&isBrokerKey, &isBrokerFlag}, QStringLiteral("c"));
    if (const auto *problem = std::get_if<QString>(&config)) {
        return QStringLiteral("error: ") + *problem;
    }
    const auto options = readBrokerOptions(parser, std::get<ConfigFile>(config));
    if (const auto *problem = std::get_if<QString>(&options)) {
        return QStringLiteral("error: ") + *problem;
    }
    return summary(std::get<BrokerOptions>(options));
}

} // namespace

class TestBrokerOptions : public QObject
{
    Q_OBJECT

private slots:
    void commandLineAndConfig_data();
    void commandLineAndConfig();
    void passwordOption_data();
    void passwordOption();
    void programKeys_data();
    void programKeys();
    void connection();
    void clientIds_data();
    void clientIds();
    void brokerAddress_data();
    void brokerAddress();
    void password_data();
    void password();
};

void TestBrokerOptions::commandLineAndConfig_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("expected");

    QTest::newRow("defaults") << QStringList() << QByteArray()
                              << "broker=localhost:1883 user= password-file= tls=no cafile= "
                                 "prefix=varnok";
    QTest::newRow("every option")
        << QStringList{"--broker",        "pi.lan:1884",    "--username", "panel",
                       "--password-file", "/etc/pw",        "--tls",      "--cafile",
                       "/etc/ca.pem",     "--topic-prefix", "home/b"}
        << QByteArray()
        << "broker=pi.lan:1884 user=panel password-file=/etc/pw tls=yes cafile=/etc/ca.pem "
           "prefix=home/b";
    QTest::newRow("TLS moves the default port")
        << QStringList{"--tls"} << QByteArray()
        << "broker=localhost:8883 user= password-file= tls=yes cafile= prefix=varnok";
    QTest::newRow("a CA file means TLS")
        << QStringList{"--cafile", "/etc/ca.pem"} << QByteArray()
        << "broker=localhost:8883 user= password-file= tls=yes cafile=/etc/ca.pem prefix=varnok";
    QTest::newRow("from the config file")
        << QStringList() << QByteArray("broker = pi\nusername = w\ntls = yes\ntopic-prefix = t\n")
        << "broker=pi:8883 user=w password-file= tls=yes cafile= prefix=t";
    QTest::newRow("the command line wins")
        << QStringList{"--broker", "b:2"} << QByteArray("broker = a\nusername = w\n")
        << "broker=b:2 user=w password-file= tls=no cafile= prefix=varnok";
    QTest::newRow("given twice") << QStringList{"--broker", "a", "--broker", "b"} << QByteArray()
                                 << "error: --broker is given more than once";
    QTest::newRow("a flag twice is a flag")
        << QStringList{"--tls", "--tls"} << QByteArray()
        << "broker=localhost:8883 user= password-file= tls=yes cafile= prefix=varnok";
    QTest::newRow("bad broker port") << QStringList{"--broker", "pi:0"} << QByteArray()
                                     << "error: --broker \"pi:0\": the port must be a number "
                                        "from 1 to 65535";
    QTest::newRow("topic prefix with a wildcard")
        << QStringList{"--topic-prefix", "a/+"} << QByteArray()
        << "error: --topic-prefix: \"a/+\" holds a wildcard, '+' or '#'";
    QTest::newRow("bad prefix in the file")
        << QStringList() << QByteArray("topic-prefix = /a\n")
        << "error: --topic-prefix: \"/a\" has an empty topic level";
    QTest::newRow("a key no client takes") << QStringList() << QByteArray("device = /dev/ttyUSB0\n")
                                           << "error: c, line 1: unknown key \"device\"";
    QTest::newRow("a password in the file")
        << QStringList() << QByteArray("password = hunter2\n")
        << "error: c, line 1: the password is not kept in the config file; name a file holding "
           "it with password-file";
    QTest::newRow("no --password option")
        << QStringList{"--password", "x"} << QByteArray() << "parser: Unknown option 'password'.";
}

void TestBrokerOptions::commandLineAndConfig()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, config);
    QFETCH(QString, expected);

    const QString shown = readOptions(arguments, config);
    QVERIFY(!shown.contains(u"hunter2"));
    QCOMPARE(shown, expected);
}

void TestBrokerOptions::passwordOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("refused");

    QTest::newRow("--password") << QStringList{"p", "--password", "x"} << true;
    QTest::newRow("--password=") << QStringList{"p", "--password=x"} << true;
    QTest::newRow("--pw") << QStringList{"p", "--pw", "x"} << true;
    QTest::newRow("-P") << QStringList{"p", "-P", "x"} << true;
    QTest::newRow("after --") << QStringList{"p", "--", "--password"} << false;
    QTest::newRow("the program's own name") << QStringList{"--password"} << false;
    QTest::newRow("a password file") << QStringList{"p", "--password-file", "f"} << false;
}

void TestBrokerOptions::passwordOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, refused);

    const QString problem = passwordOptionProblem(arguments);
    QCOMPARE(!problem.isEmpty(), refused);
    if (refused) {
        QCOMPARE(problem, QString("a password is not taken on the command line, where other "
                                  "users could read it: use --password-file FILE or the "
                                  "environment variable VARNOK_MQTT_PASSWORD"));
    }
}

// The reader with keys of a program's own: which it knows, which are flags, which repeat.
void TestBrokerOptions::programKeys_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("parsed");

    QTest::newRow("values, lines and comments")
        << QByteArray("# a comment\n; another\n\nname = \"a # b\"  # note\nquiet = off\n")
        << "name=a # b@4 quiet=false@5";
    QTest::newRow("a key that repeats")
        << QByteArray("group = 1,2\ngroup = 3,4\n") << "group=1,2@1 group=3,4@2";
    QTest::newRow("a key that does not")
        << QByteArray("name = a\nname = b\n") << "error: f, line 2: name is set twice";
    QTest::newRow("unknown") << QByteArray("broker = pi\n")
                             << "error: f, line 1: unknown key \"broker\"";
    QTest::newRow("bad flag") << QByteArray("quiet = maybe\n")
                              << "error: f, line 1: quiet takes true or false, not \"maybe\"";
    QTest::newRow("a password even where it is known")
        << QByteArray("password = x\n")
        << "error: f, line 1: the password is not kept in the config file; name a file holding "
           "it with password-file";
}

void TestBrokerOptions::programKeys()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, parsed);

    const ConfigKeys keys{[](QStringView key) {
                              return key == u"name" || key == u"quiet" || key == u"group" ||
                                     key == u"password";
                          },
                          [](QStringView key) { return key == u"quiet"; },
                          [](QStringView key) { return key == u"group"; }};
    const auto result = parseConfigText(text, keys, QStringLiteral("f"));
    QString shown;
    if (const auto *problem = std::get_if<QString>(&result)) {
        shown = QStringLiteral("error: ") + *problem;
    } else {
        QStringList words;
        for (const ConfigEntry &entry : std::get<ConfigFile>(result).entries) {
            words << QStringLiteral("%1=%2@%3").arg(entry.key, entry.value).arg(entry.line);
        }
        shown = words.join(u' ');
    }
    QCOMPARE(shown, parsed);
}

// The options make the connection; a client id given wins over the program's, and a will is
// there only when asked for.
void TestBrokerOptions::connection()
{
    BrokerOptions options;
    options.host = QStringLiteral("pi.lan");
    options.port = 8883;
    options.username = QStringLiteral("panel");
    options.tls = true;
    options.cafile = QStringLiteral("/etc/ca.pem");

    const BrokerConnection plain =
        brokerConnection(options, QStringLiteral("varnok-panel-1"), QByteArray("pw"));
    QCOMPARE(plain.host, QString("pi.lan"));
    QCOMPARE(plain.port, quint16(8883));
    QCOMPARE(plain.clientId, QString("varnok-panel-1"));
    QCOMPARE(plain.username, QString("panel"));
    QCOMPARE(plain.password, std::optional<QByteArray>("pw"));
    QVERIFY(plain.tls);
    QCOMPARE(plain.cafile, QString("/etc/ca.pem"));
    QVERIFY(plain.willTopic.isEmpty());
    QVERIFY(plain.willPayload.isEmpty());

    options.clientId = QStringLiteral("mine");
    const BrokerConnection willing =
        brokerConnection(options, QStringLiteral("varnok-panel-1"), std::nullopt,
                         LastWill{QStringLiteral("varnok/a/availability"), "offline"});
    QCOMPARE(willing.clientId, QString("mine"));
    QCOMPARE(willing.password, std::nullopt);
    QCOMPARE(willing.willTopic, QString("varnok/a/availability"));
    QCOMPARE(willing.willPayload, QByteArray("offline"));
}

void TestBrokerOptions::clientIds_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("randomDigits");
    QTest::newRow("command line: filled to the portable length") << "varnok-ctl" << 12;
    QTest::newRow("panel: filled to the portable length") << "varnok-panel" << 10;
    QTest::newRow("long name: eight digits still") << "a-program-with-a-long-name" << 8;
}

// Many ids made at once, as containers that all run the program as process 2 would make them:
// each the program's name, a dash and hex digits, none the same.
void TestBrokerOptions::clientIds()
{
    QFETCH(QString, program);
    QFETCH(int, randomDigits);
    const QRegularExpression shape(QStringLiteral("^%1-[0-9a-f]{%2}$")
                                       .arg(QRegularExpression::escape(program))
                                       .arg(randomDigits));
    QStringList ids;
    for (int n = 0; n < 10000; ++n) {
        ids << uniqueClientId(program);
        QVERIFY2(shape.match(ids.constLast()).hasMatch(), qPrintable(ids.constLast()));
    }
    // As many as random digits keep apart but for a chance below one in a million (n * n / 2
    // against 16^digits): 92 ids with 8 digits, 10,000 with 12. A fixed part such as a process
    // id would make them all the same.
    const auto distinct = qsizetype(
        std::min(10000.0, std::sqrt(2e-6 * std::pow(16.0, randomDigits))));
    const QStringList sample = ids.first(distinct);
    QCOMPARE(QSet<QString>(sample.cbegin(), sample.cend()).size(), distinct);
    // The digits vary in every place, so none is a fixed part such as a process id.
    QSet<QChar> firstDigits;
    for (const QString &id : ids) {
        firstDigits.insert(id.at(program.size() + 1));
    }
    QCOMPARE(firstDigits.size(), 16);
}

void TestBrokerOptions::brokerAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("problem");

    QTest::newRow("host alone") << "broker.lan"
                                << "broker.lan" << 1883 << "";
    QTest::newRow("host and port") << "10.0.0.2:1884"
                                   << "10.0.0.2" << 1884 << "";
    QTest::newRow("IPv6 alone") << "fd00::1"
                                << "fd00::1" << 1883 << "";
    QTest::newRow("IPv6 in brackets") << "[::1]"
                                      << "::1" << 1883 << "";
    QTest::newRow("IPv6 with port") << "[::1]:8883"
                                    << "::1" << 8883 << "";
    QTest::newRow("highest port") << "h:65535"
                                  << "h" << 65535 << "";
    QTest::newRow("port 0") << "h:0"
                            << "" << 0
                            << "--broker \"h:0\": the port must be a number from 1 to 65535";
    QTest::newRow("port too high")
        << "h:65536"
        << "" << 0 << "--broker \"h:65536\": the port must be a number from 1 to 65535";
    QTest::newRow("port with a sign")
        << "h:+1"
        << "" << 0 << "--broker \"h:+1\": the port must be a number from 1 to 65535";
    QTest::newRow("empty port") << "h:"
                                << "" << 0
                                << "--broker \"h:\": the port must be a number from 1 to 65535";
    QTest::newRow("no host") << ":1883"
                             << "" << 0
                             << "--broker \":1883\" is not HOST[:PORT] or [ADDRESS]:PORT";
    QTest::newRow("empty") << ""
                           << "" << 0 << "--broker \"\" is not HOST[:PORT] or [ADDRESS]:PORT";
    QTest::newRow("unclosed bracket")
        << "[::1:1883"
        << "" << 0 << "--broker \"[::1:1883\" is not HOST[:PORT] or [ADDRESS]:PORT";
    QTest::newRow("junk after bracket")
        << "[::1]x"
        << "" << 0 << "--broker \"[::1]x\" is not HOST[:PORT] or [ADDRESS]:PORT";
}

void TestBrokerOptions::brokerAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, problem);

    const auto result = parseBrokerAddress(text, 1883);
    if (problem.isEmpty()) {
        const auto *refused = std::get_if<QString>(&result);
        QVERIFY2(!refused, refused ? qPrintable(*refused) : "");
        QCOMPARE(std::get<BrokerAddress>(result), (BrokerAddress{host, quint16(port)}));
    } else {
        QVERIFY(std::holds_alternative<QString>(result));
        QCOMPARE(std::get<QString>(result), problem);
    }
}

void TestBrokerOptions::password_data()
{
    QTest::addColumn<QByteArray>("fileContent");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QString>("expected");

    // "none" for no file; "unset" for no variable.
    QTest::newRow("file with a line feed")
        << QByteArray("hunter2\n") << "bridge" << QByteArray("unset") << "password hunter2";
    QTest::newRow("file with CR LF")
        << QByteArray("hunter2\r\n") << "bridge" << QByteArray("unset") << "password hunter2";
    QTest::newRow("only the last line feed goes")
        << QByteArray("hunter2\n\n") << "bridge" << QByteArray("unset") << "password hunter2\n";
    QTest::newRow("blanks are part of it")
        << QByteArray(" hunter 2 ") << "bridge" << QByteArray("unset") << "password  hunter 2 ";
    QTest::newRow("the file wins over the environment")
        << QByteArray("hunter2") << "bridge" << QByteArray("other") << "password hunter2";
    QTest::newRow("environment") << QByteArray("none") << "bridge" << QByteArray("hunter2")
                                 << "password hunter2";
    QTest::newRow("empty environment means none")
        << QByteArray("none") << "bridge" << QByteArray("") << "no password";
    QTest::newRow("neither") << QByteArray("none") << "" << QByteArray("unset") << "no password";
    QTest::newRow("empty file") << QByteArray("\n") << "bridge" << QByteArray("unset")
                                << "error: the password file FILE is empty";
    QTest::newRow("a password needs a user")
        << QByteArray("hunter2") << "" << QByteArray("unset")
        << "error: a password is set but no user name: add --username";
    QTest::newRow("a password from the environment needs a user too")
        << QByteArray("none") << "" << QByteArray("hunter2")
        << "error: a password is set but no user name: add --username";
}

void TestBrokerOptions::password()
{
    QFETCH(QByteArray, fileContent);
    QFETCH(QString, username);
    QFETCH(QByteArray, environment);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    BrokerOptions settings;
    settings.username = username;
    if (fileContent != "none") {
        settings.passwordFile = dir.filePath("pw");
        QFile file(settings.passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileContent);
    }
    const std::optional<QByteArray> variable =
        environment == "unset" ? std::nullopt : std::optional<QByteArray>(environment);

    const auto result = readPassword(settings, variable);
    QString shown;
    if (const auto *problem = std::get_if<QString>(&result)) {
        shown = QStringLiteral("error: ") + *problem;
        if (!settings.passwordFile.isEmpty()) {
            shown.replace(settings.passwordFile, "FILE");
        }
        QVERIFY(!problem->contains(u"hunter"));
    } else if (const auto &password = std::get<std::optional<QByteArray>>(result)) {
        shown = QStringLiteral("password ") + QString::fromUtf8(*password);
    } else {
        shown = QStringLiteral("no password");
    }
    QCOMPARE(shown, expected);

    settings.passwordFile = dir.filePath("missing");
    const auto missing = readPassword(settings, variable);
    QVERIFY(std::holds_alternative<QString>(missing));
    QVERIFY(std::get<QString>(missing).startsWith("cannot read the password file " +
                                                  settings.passwordFile + ": "));
}

QTEST_GUILESS_MAIN(TestBrokerOptions)
#include "tst_brokeroptions.moc"
