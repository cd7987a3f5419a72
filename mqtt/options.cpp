#include "options.h"

#include "boardsetupparse.h"
#include "messagetext.h"
#include "portfield.h"
#include "topics.h"

#include <QCommandLineParser>

#include <array>
#include <cstdlib>

namespace varnok {
namespace {

struct Setting
{
    const char *name;
    char shortName;
    const char *valueName;
    // nullptr: one of the client layer's broker options, which has its own.
    const char *help;
};

// Every setting, as an option and as a config file key alike, in the order --help lists them.
constexpr std::array<Setting, 15> Settings{{
    {"device", 'd', "PATH", "The board's serial device, e.g. /dev/serial/by-id/usb-..."},
    {"port", 'p', "N", "The board's port number as the panel numbers them; 0 is a demo board."},
    {"broker", 0, nullptr, nullptr},
    {"username", 0, nullptr, nullptr},
    {"password-file", 0, nullptr, nullptr},
    {"tls", 0, nullptr, nullptr},
    {"cafile", 0, nullptr, nullptr},
    {"client-id", 0, "ID", "The MQTT client id (default varnok-mqtt-<board id>)."},
    {"id", 0, "NAME", "The board's name in topics (default: the adapter's serial number)."},
    {"topic-prefix", 0, nullptr, nullptr},
    {"discovery-prefix", 0, "PREFIX", "Home Assistant's discovery prefix (default homeassistant)."},
    {"relays-at-start", 0, "MODE",
     "The relays when the bridge starts or the board comes back: unknown (default), off, or "
     "restore the states last published."},
    {"status-timeout", 0, "DURATION",
     "Without a status line for this long the board is offline (default off), e.g. 5s."},
    {"suggested-area", 0, "AREA", "The area Home Assistant suggests for the device."},
    {"config", 'c', "FILE", "Read settings from FILE; the command line wins."},
}};

bool isShared(const Setting &setting)
{
    return !setting.help;
}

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

bool isFlag(QStringView name)
{
    const Setting *setting = findSetting(name);
    return setting && (isShared(*setting) ? isBrokerFlag(name) : !setting->valueName);
}

QStringList settingNames()
{
    QStringList names;
    for (const Setting &setting : Settings) {
        names << QString::fromLatin1(setting.name);
    }
    return names;
}

QCommandLineOption optionFor(const Setting &setting)
{
    if (isShared(setting)) {
        return brokerOption(QString::fromLatin1(setting.name));
    }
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

} // namespace

std::variant<CommandLine, QString> parseCommandLine(const QStringList &arguments)
{
    if (const QString problem = passwordOptionProblem(arguments); !problem.isEmpty()) {
        return problem;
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
    auto given = givenValues(parser, settingNames(), &isFlag);
    if (const auto *problem = std::get_if<QString>(&given)) {
        return *problem;
    }
    line.values = std::get<SettingValues>(given);
    line.configFile = line.values.take(QStringLiteral("config"));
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

ConfigKeys bridgeConfigKeys()
{
    return ConfigKeys{[](QStringView key) { return findSetting(key) || isBoardKey(key); }, &isFlag,
                      &mayRepeat};
}

std::variant<ConfigFile, QString> parseConfigText(QByteArrayView text, const QString &fileName)
{
    return parseConfigText(text, bridgeConfigKeys(), fileName);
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

    auto broker = toBrokerOptions(values);
    if (auto *problem = std::get_if<QString>(&broker)) {
        return *problem;
    }
    settings.broker = std::get<BrokerOptions>(broker);
    settings.broker.clientId = values.value(QStringLiteral("client-id"));

    settings.id = values.value(QStringLiteral("id"));
    if (values.contains(QStringLiteral("id"))) {
        if (const QString problem = idProblem(settings.id); !problem.isEmpty()) {
            return QStringLiteral("--id: ") + problem;
        }
    }
    settings.discoveryPrefix =
        values.value(QStringLiteral("discovery-prefix"), QStringLiteral("homeassistant"));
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

} // namespace varnok
