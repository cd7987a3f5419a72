#include "options.h"

#include "boardsetupparse.h"
#include "messagetext.h"
#include "portfield.h"
#include "topics.h"

#include <QCommandLineParser>
#include <QFile>

#include <array>
#include <cstdlib>

namespace varnok {
namespace {

struct Setting
{
    const char *name;
    char shortName;
    const char *valueName;
    const char *help;
};

// Every setting, as an option and as a config file key alike.
constexpr std::array<Setting, 15> Settings{{
    {"device", 'd', "PATH", "The board's serial device, e.g. /dev/serial/by-id/usb-..."},
    {"port", 'p', "N", "The board's port number as the panel numbers them; 0 is a demo board."},
    {"broker", 0, "HOST[:PORT]", "The MQTT broker (default localhost:1883, 8883 with --tls)."},
    {"username", 0, "NAME", "The user name at the broker."},
    {"password-file", 0, "FILE",
     "A file holding the broker password (else $VARNOK_MQTT_PASSWORD)."},
    {"tls", 0, nullptr, "Connect with TLS; the broker's certificate and name are verified."},
    {"cafile", 0, "FILE", "The CA certificates that sign the broker's (implies --tls)."},
    {"client-id", 0, "ID", "The MQTT client id (default varnok-mqtt-<board id>)."},
    {"id", 0, "NAME", "The board's name in topics (default: the adapter's serial number)."},
    {"topic-prefix", 0, "PREFIX", "The first topic level(s) (default varnok)."},
    {"discovery-prefix", 0, "PREFIX", "Home Assistant's discovery prefix (default homeassistant)."},
    {"relays-at-start", 0, "MODE",
     "The relays when the bridge starts or the board comes back: unknown (default), off, or "
     "restore the states last published."},
    {"status-timeout", 0, "DURATION",
     "Without a status line for this long the board is offline (default off), e.g. 5s."},
    {"suggested-area", 0, "AREA", "The area Home Assistant suggests for the device."},
    {"config", 'c', "FILE", "Read settings from FILE; the command line wins."},
}};

constexpr const char *Description =
    "Bridges one Varnok relay board to an MQTT broker, with Home Assistant discovery.\n"
    "Topics under <prefix>/<id>/: relay/<n>/set (ON or OFF), relay/<n>/state, "
    "input/<n>/state, availability.\n"
    "Exit status: 0 stopped by a signal or --remove done, 1 could not start (for --remove: no\n"
    "broker), 2 bad command line or config.";

constexpr const char *RemoveHelp =
    "Clear the board's retained topics (its Home Assistant device, states) and exit.";

const Setting *findSetting(QStringView name)
{
    for (const Setting &setting : Settings) {
        if (name == QLatin1StringView(setting.name) && name != u"config") {
            return &setting;
        }
    }
    return nullptr;
}

QCommandLineOption optionFor(const Setting &setting)
{
    QStringList names;
    if (setting.shortName) {
        names << QString(QLatin1Char(setting.shortName));
    }
    names << QString::fromLatin1(setting.name);
    return setting.valueName ? QCommandLineOption(names, QString::fromLatin1(setting.help),
                                                  QString::fromLatin1(setting.valueName))
                             : QCommandLineOption(names, QString::fromLatin1(setting.help));
}

void describeTo(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const Setting &setting : Settings) {
        parser.addOption(optionFor(setting));
    }
    parser.addOption(QCommandLineOption(QStringLiteral("remove"), QString::fromLatin1(RemoveHelp)));
}

// A password on the command line would show in the process list and the shell's history.
bool isPasswordOption(const QString &argument)
{
    return argument == u"--password" || argument.startsWith(QStringLiteral("--password=")) ||
           argument == u"--pw" || argument == u"-P";
}

// Where a comment after the value starts: a '#' first or after a blank. -1 when there is none.
qsizetype commentStart(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'#' && (i == 0 || text[i - 1].isSpace())) {
            return i;
        }
    }
    return -1;
}

// A value as the line gives it, a comment after it left out ("light   # or a switch"); in
// double quotes, as a shell user writes one: the quotes are not part of it, blanks and '#'
// inside them are, and \" and \\ stand for a quote and a backslash. Nothing, with the problem
// in `problem`, when the quoting is broken.
std::optional<QString> unquoted(const QString &value, const QString &key, QString *problem)
{
    if (!value.startsWith(u'"')) {
        const qsizetype comment = commentStart(value);
        return comment < 0 ? value : value.first(comment).trimmed();
    }
    QString text;
    for (qsizetype i = 1; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'"') {
            const QString rest = value.sliced(i + 1).trimmed();
            if (!rest.isEmpty() && !(rest.startsWith(u'#') && value[i + 1].isSpace())) {
                *problem = QStringLiteral("the value of %1 goes on after its closing \"").arg(key);
                return std::nullopt;
            }
            return text;
        }
        if (c == u'\\') {
            if (i + 1 == value.size()) {
                break;
            }
            const QChar next = value[i + 1];
            if (next != u'"' && next != u'\\') {
                *problem = QStringLiteral("the value of %1 holds \\%2; inside quotes only \\\" "
                                          "and \\\\ are taken")
                               .arg(key, next);
                return std::nullopt;
            }
            text += next;
            ++i;
            continue;
        }
        text += c;
    }
    *problem = QStringLiteral("the value of %1 has no closing \"").arg(key);
    return std::nullopt;
}

QString defaulted(const SettingValues &values, const QString &key, const QString &fallback)
{
    return values.value(key, fallback);
}

} // namespace

std::variant<CommandLine, QString> parseCommandLine(const QStringList &arguments)
{
    for (const QString &argument : arguments.mid(1)) {
        if (argument == u"--") {
            break;
        }
        if (isPasswordOption(argument)) {
            return QStringLiteral("a password is not taken on the command line, where other "
                                  "users could read it: use --password-file FILE or the "
                                  "environment variable %1")
                .arg(QLatin1StringView(PasswordVariable));
        }
    }

    QCommandLineParser parser;
    describeTo(parser);
    if (!parser.parse(arguments)) {
        return parser.errorText();
    }
    if (!parser.positionalArguments().isEmpty()) {
        return QStringLiteral("unexpected argument %1: the bridge takes options only")
            .arg(quotedForMessage(parser.positionalArguments().first()));
    }

    CommandLine line;
    if (parser.isSet(QStringLiteral("remove"))) {
        line.request = CommandLine::Request::Remove;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        line.request = CommandLine::Request::Help;
        return line;
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        line.request = CommandLine::Request::HelpAll;
        return line;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        line.request = CommandLine::Request::Version;
        return line;
    }
    for (const Setting &setting : Settings) {
        const QString name = QString::fromLatin1(setting.name);
        if (!parser.isSet(name)) {
            continue;
        }
        if (setting.valueName && parser.values(name).size() > 1) {
            return QStringLiteral("--%1 is given more than once").arg(name);
        }
        const QString value = setting.valueName ? parser.value(name) : QStringLiteral("true");
        if (name == u"config") {
            line.configFile = value;
        } else {
            line.values.insert(name, value);
        }
    }
    return line;
}

QString helpText()
{
    QCommandLineParser parser;
    describeTo(parser);
    return parser.helpText();
}

void showHelpWithQtOptions(const QString &program)
{
    QCommandLineParser parser;
    describeTo(parser);
    // Only the parser knows the text with Qt's options; it prints it and ends the program.
    parser.process(QStringList{program, QStringLiteral("--help-all")});
    std::abort(); // not reached
}

std::variant<ConfigFile, QString> parseConfigText(QByteArrayView text, const QString &fileName)
{
    ConfigFile file{fileName, {}};
    QStringList seen;
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        const int number = int(i + 1);
        const auto at = [&file, number](const QString &problem) {
            return file.problemAt(number, problem);
        };
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            return at(QStringLiteral("sections are not used; write key = value lines"));
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            return at(QStringLiteral("%1 is not a key = value line").arg(quotedForMessage(line)));
        }
        const QString key = line.first(equals).trimmed();
        QString problem;
        const std::optional<QString> given =
            unquoted(line.sliced(equals + 1).trimmed(), key, &problem);
        if (!given) {
            return at(problem);
        }
        const QString &value = *given;
        if (key == u"password") {
            return at(QStringLiteral("the password is not kept in the config file; name a file "
                                     "holding it with password-file"));
        }
        const Setting *setting = findSetting(key);
        if (!setting && !isBoardKey(key)) {
            return at(QStringLiteral("unknown key %1").arg(quotedForMessage(key)));
        }
        if (seen.contains(key) && !mayRepeat(key)) {
            return at(QStringLiteral("%1 is set twice").arg(key));
        }
        seen << key;
        if (value.isEmpty()) {
            return at(QStringLiteral("%1 has no value").arg(key));
        }
        if (setting && !setting->valueName) {
            const std::optional<bool> flag = toFlag(value);
            if (!flag) {
                return at(QStringLiteral("%1 takes true or false, not %2")
                              .arg(key, quotedForMessage(value)));
            }
            file.entries << ConfigEntry{
                key, *flag ? QStringLiteral("true") : QStringLiteral("false"), number};
            continue;
        }
        file.entries << ConfigEntry{key, value, number};
    }
    return file;
}

std::variant<BridgeSettings, QString> toSettings(const ConfigFile &configFile,
                                                 const SettingValues &fromCommandLine,
                                                 CommandLine::Request request)
{
    SettingValues fromConfig = configFile.values();
    const QString device = QStringLiteral("device");
    const QString port = QStringLiteral("port");
    if (fromCommandLine.contains(device) && fromCommandLine.contains(port)) {
        return QStringLiteral("name the board with either -d/--device or -p/--port, not both");
    }
    if (fromConfig.contains(device) && fromConfig.contains(port)) {
        return QStringLiteral("the config file names the board with both device and port; "
                              "keep one");
    }
    if (fromCommandLine.contains(device) || fromCommandLine.contains(port)) {
        fromConfig.remove(device);
        fromConfig.remove(port);
    }
    SettingValues values = fromConfig;
    values.insert(fromCommandLine);

    BridgeSettings settings;
    if (values.contains(port)) {
        auto number = toPortNumber(values.value(port));
        if (std::holds_alternative<Error>(number)) {
            return QStringLiteral("-p/--port takes a port number from -32768 to 32767, not %1")
                .arg(quotedForMessage(values.value(port)));
        }
        settings.port = std::get<qint16>(number);
    } else if (values.contains(device)) {
        settings.device = values.value(device);
    } else if (request != CommandLine::Request::Remove) {
        return QStringLiteral("name the board with -d/--device PATH or -p/--port N");
    } else if (!values.contains(QStringLiteral("id"))) {
        // The id is what names the board's topics; without a device there is nothing else.
        return QStringLiteral("--remove needs the board's --id, or its -d/--device PATH or "
                              "-p/--port N to take the id from");
    }

    settings.cafile = values.value(QStringLiteral("cafile"));
    settings.tls = values.value(QStringLiteral("tls")) == u"true" || !settings.cafile.isEmpty();
    auto broker =
        parseBrokerAddress(defaulted(values, QStringLiteral("broker"), QStringLiteral("localhost")),
                           settings.tls ? MqttTlsPort : MqttPort);
    if (auto *problem = std::get_if<QString>(&broker)) {
        return *problem;
    }
    settings.brokerHost = std::get<BrokerAddress>(broker).host;
    settings.brokerPort = std::get<BrokerAddress>(broker).port;
    settings.username = values.value(QStringLiteral("username"));
    settings.passwordFile = values.value(QStringLiteral("password-file"));
    settings.clientId = values.value(QStringLiteral("client-id"));

    settings.id = values.value(QStringLiteral("id"));
    if (values.contains(QStringLiteral("id"))) {
        if (const QString problem = idProblem(settings.id); !problem.isEmpty()) {
            return QStringLiteral("--id: ") + problem;
        }
    }
    settings.topicPrefix =
        defaulted(values, QStringLiteral("topic-prefix"), QStringLiteral("varnok"));
    settings.discoveryPrefix =
        defaulted(values, QStringLiteral("discovery-prefix"), QStringLiteral("homeassistant"));
    if (const QString problem = prefixProblem(settings.topicPrefix); !problem.isEmpty()) {
        return QStringLiteral("--topic-prefix: ") + problem;
    }
    if (const QString problem = prefixProblem(settings.discoveryPrefix); !problem.isEmpty()) {
        return QStringLiteral("--discovery-prefix: ") + problem;
    }
    auto setup = parseBoardSetup(configFile, fromCommandLine);
    if (auto *problem = std::get_if<QString>(&setup)) {
        return *problem;
    }
    settings.setup = std::get<BoardSetup>(setup);
    return settings;
}

std::variant<BrokerAddress, QString> parseBrokerAddress(const QString &text, quint16 defaultPort)
{
    const QString malformed = QStringLiteral("--broker %1 is not HOST[:PORT] or [ADDRESS]:PORT")
                                  .arg(quotedForMessage(text));
    QString host = text;
    std::optional<QString> port;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0) {
            return malformed;
        }
        host = text.sliced(1, close - 1);
        const QString rest = text.sliced(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':')) {
            return malformed;
        }
        if (!rest.isEmpty()) {
            port = rest.sliced(1);
        }
    } else if (text.count(u':') == 1) {
        host = text.first(text.indexOf(u':'));
        port = text.sliced(text.indexOf(u':') + 1);
    }
    if (host.isEmpty()) {
        return malformed;
    }
    if (!port) {
        return BrokerAddress{host, defaultPort};
    }
    bool ok = false;
    const uint number = port->toUInt(&ok);
    if (!ok || number < 1 || number > 65535 || !port->front().isDigit()) {
        return QStringLiteral("--broker %1: the port must be a number from 1 to 65535")
            .arg(quotedForMessage(text));
    }
    return BrokerAddress{host, quint16(number)};
}

std::variant<std::optional<QByteArray>, QString>
readPassword(const BridgeSettings &settings, const std::optional<QByteArray> &environmentValue)
{
    std::optional<QByteArray> password;
    if (!settings.passwordFile.isEmpty()) {
        QFile file(settings.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return QStringLiteral("cannot read the password file %1: %2")
                .arg(settings.passwordFile, file.errorString());
        }
        QByteArray content = file.readAll();
        if (content.endsWith('\n')) {
            content.chop(content.endsWith("\r\n") ? 2 : 1);
        }
        if (content.isEmpty()) {
            return QStringLiteral("the password file %1 is empty").arg(settings.passwordFile);
        }
        password = content;
    } else if (environmentValue && !environmentValue->isEmpty()) {
        password = environmentValue;
    }
    if (password && settings.username.isEmpty()) {
        return QStringLiteral("a password is set but no user name: add --username");
    }
    return password;
}

} // namespace varnok
