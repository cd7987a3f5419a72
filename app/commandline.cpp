#include "commandline.h"

#include "programmessage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <vector>

namespace varnok {
namespace {

constexpr int UsageError = 2;

// QGuiApplication's and QApplication's documented options, so that they pass on to Qt, with how
// Qt takes their values. They are not listed in --help, which names them in its description.
enum class Value
{
    None,
    Next,        // -platform xcb
    Either,      // -style fusion, -style=fusion
    AfterEquals, // -qmljsdebugger=port:1234
};
struct QtOption
{
    const char *name;
    Value value;
};
constexpr std::array<QtOption, 15> QtOptions{{
    {"platform", Value::Next},
    {"platformpluginpath", Value::Next},
    {"platformtheme", Value::Next},
    {"plugin", Value::Next},
    {"qwindowgeometry", Value::Next},
    {"qwindowicon", Value::Next},
    {"qwindowtitle", Value::Next},
    {"session", Value::Next},
    {"display", Value::Next},
    {"geometry", Value::Next},
    {"style", Value::Either},
    {"stylesheet", Value::Either},
    {"qmljsdebugger", Value::AfterEquals},
    {"reverse", Value::None},
    {"widgetcount", Value::None},
}};

const QtOption *qtOption(QStringView name)
{
    const auto found = std::find_if(QtOptions.begin(), QtOptions.end(), [&](const QtOption &o) {
        return name == QLatin1String(o.name);
    });
    return found != QtOptions.end() ? &*found : nullptr;
}

void addQtOptions(QCommandLineParser &parser)
{
    for (const QtOption &qt : QtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name), QString(),
                                  qt.value == Value::None ? QString() : QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// Qt passes over a value given the other way, and the option would do nothing.
std::optional<QString> misgivenQtValue(const QStringList &arguments)
{
    static const QRegularExpression form(QStringLiteral("^--?([a-z]+)(=.*)?$"));
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QRegularExpressionMatch match = form.match(arguments[i]);
        const QtOption *option = match.hasMatch() ? qtOption(match.capturedView(1)) : nullptr;
        if (!option) {
            continue;
        }
        const bool equals = match.hasCaptured(2);
        if (option->value == Value::Next && equals) {
            return QStringLiteral("Give -%1 its value as the next argument: -%1 VALUE.")
                .arg(QLatin1String(option->name));
        }
        if (option->value == Value::AfterEquals && !equals) {
            return QStringLiteral("Give -%1 its value after '=': -%1=VALUE.")
                .arg(QLatin1String(option->name));
        }
        // The next argument is the value, whatever it looks like.
        i += !equals && (option->value == Value::Next || option->value == Value::Either);
    }
    return std::nullopt;
}

int refuse(const QString &message)
{
    printUsageError(message);
    return UsageError;
}

// The broker options from the command line, over the config file's, with the password; none
// when neither names a broker.
std::variant<PanelSettings, QString> brokerSettings(const QCommandLineParser &parser)
{
    ConfigFile config;
    const QString path = panelConfigPath();
    if (QFileInfo::exists(path)) {
        auto read = readConfigFile(path, ConfigKeys{&isBrokerKey, &isBrokerFlag});
        if (const auto *problem = std::get_if<QString>(&read)) {
            return *problem;
        }
        config = std::get<ConfigFile>(std::move(read));
    }
    const bool named = parser.isSet(QStringLiteral("broker")) ||
                       config.values().contains(QStringLiteral("broker"));
    if (!named) {
        for (const QString &name : brokerOptionNames()) {
            if (parser.isSet(name)) {
                return QStringLiteral("--%1 needs a broker: give --broker HOST[:PORT]").arg(name);
            }
        }
        return PanelSettings{};
    }
    auto options = readBrokerOptions(parser, config);
    if (const auto *problem = std::get_if<QString>(&options)) {
        return *problem;
    }
    PanelSettings settings{std::get<BrokerOptions>(options), std::nullopt};
    auto password = readPassword(*settings.broker, passwordFromEnvironment());
    if (const auto *problem = std::get_if<QString>(&password)) {
        return *problem;
    }
    settings.password = std::get<std::optional<QByteArray>>(password);
    return settings;
}

} // namespace

QString panelConfigPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/varnok/panel.conf");
}

std::variant<int, PanelSettings> answerCommandLine(int argc, char *argv[])
{
    // Set before any application exists, for the messages' program name.
    QCoreApplication::setApplicationName(QStringLiteral("varnok-panel"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Control panel for the Varnok serial relay board. Type the port number, "
                       "click Open, and switch the relays; port 0 is a built-in demo board.\n\n"
                       "Qt's own options are taken as well: -platform NAME, -display DISPLAY, "
                       "-style STYLE, -reverse and the others of QGuiApplication and "
                       "QApplication. For a larger panel, set QT_SCALE_FACTOR (such as 1.5).\n\n"
                       "With --broker, the boards announced on that MQTT broker are ports too, "
                       "numbered after this computer's own. The broker options may also stand in "
                       "~/.config/varnok/panel.conf, one 'name = value' a line."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    addBrokerOptions(parser);
    addQtOptions(parser);
    // Qt's own options are single-dash words: -reverse is not -r -e -v -e -r -s -e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (const QString problem = passwordOptionProblem(arguments); !problem.isEmpty()) {
        return refuse(problem);
    }
    if (!parser.parse(arguments)) {
        return refuse(parser.errorText());
    }
    if (const std::optional<QString> misgiven = misgivenQtValue(arguments)) {
        return refuse(*misgiven);
    }
    if (!parser.positionalArguments().isEmpty()) {
        return refuse(QStringLiteral("Unexpected argument '%1': the panel takes none")
                          .arg(parser.positionalArguments().constFirst()));
    }
    if (!parser.isSet(help) && !parser.isSet(version)) {
        auto settings = brokerSettings(parser);
        if (const auto *problem = std::get_if<QString>(&settings)) {
            return refuse(*problem);
        }
        return std::get<PanelSettings>(std::move(settings));
    }
    // A core application gives the usage line the program's name, and opens no display. The
    // name is the one the program was called by, without the folder it was called in.
    QByteArray called = argc > 0 ? QFile::encodeName(QFileInfo(QFile::decodeName(argv[0])).fileName())
                                 : QByteArray();
    std::vector<char *> named(argv, argv + argc + 1);
    if (argc > 0) {
        named[0] = called.data();
    }
    int namedCount = argc;
    QCoreApplication core(namedCount, named.data());
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNOK_VERSION));
    if (parser.isSet(help)) {
        parser.showHelp(0);
    }
    parser.showVersion();
}

} // namespace varnok
