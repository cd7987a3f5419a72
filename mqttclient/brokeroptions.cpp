#include "brokeroptions.h"

#include "messagetext.h"
#include "topics.h"

#include <QCommandLineParser>
#include <QFile>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace varnok {
namespace {

struct SharedOption
{
    const char *name;
    // nullptr: a flag.
    const char *valueName;
    const char *help;
};

constexpr std::array<SharedOption, 6> SharedOptions{{
    {"broker", "HOST[:PORT]", "The MQTT broker (default localhost:1883, 8883 with --tls)."},
    {"username", "NAME", "The user name at the broker."},
    {"password-file", "FILE", "A file holding the broker password (else $VARNOK_MQTT_PASSWORD)."},
    {"tls", nullptr, "Connect with TLS; the broker's certificate and name are verified."},
    {"cafile", "FILE", "The CA certificates that sign the broker's (implies --tls)."},
    {"topic-prefix", "PREFIX", "The first topic level(s) (default varnok)."},
}};

const SharedOption *findShared(QStringView name)
{
    const auto found = std::find_if(
        SharedOptions.begin(), SharedOptions.end(),
        [name](const SharedOption &option) { return name == QLatin1StringView(option.name); });
    return found == SharedOptions.end() ? nullptr : &*found;
}

// A password on the command line would show in the process list and the shell's history.
bool isPasswordOption(const QString &argument)
{
    return argument == u"--password" || argument.startsWith(QStringLiteral("--password=")) ||
           argument == u"--pw" || argument == u"-P";
}

} // namespace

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
readPassword(const BrokerOptions &options, const std::optional<QByteArray> &environmentValue)
{
    std::optional<QByteArray> password;
    if (!options.passwordFile.isEmpty()) {
        QFile file(options.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return QStringLiteral("cannot read the password file %1: %2")
                .arg(options.passwordFile, file.errorString());
        }
        QByteArray content = file.readAll();
        if (content.endsWith('\n')) {
            content.chop(content.endsWith("\r\n") ? 2 : 1);
        }
        if (content.isEmpty()) {
            return QStringLiteral("the password file %1 is empty").arg(options.passwordFile);
        }
        password = content;
    } else if (environmentValue && !environmentValue->isEmpty()) {
        password = environmentValue;
    }
    if (password && options.username.isEmpty()) {
        return QStringLiteral("a password is set but no user name: add --username");
    }
    return password;
}

std::optional<QByteArray> passwordFromEnvironment()
{
    if (const char *value = std::getenv(PasswordVariable)) {
        return QByteArray(value);
    }
    return std::nullopt;
}

BrokerConnection brokerConnection(const BrokerOptions &options, const QString &defaultClientId,
                                  const std::optional<QByteArray> &password,
                                  const std::optional<LastWill> &will)
{
    BrokerConnection connection;
    connection.host = options.host;
    connection.port = options.port;
    connection.clientId = options.clientId.isEmpty() ? defaultClientId : options.clientId;
    connection.username = options.username;
    connection.password = password;
    connection.tls = options.tls;
    connection.cafile = options.cafile;
    if (will) {
        connection.willTopic = will->topic;
        connection.willPayload = will->payload;
    }
    return connection;
}

const QStringList &brokerOptionNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const SharedOption &option : SharedOptions) {
            list << QString::fromLatin1(option.name);
        }
        return list;
    }();
    return names;
}

bool isBrokerKey(QStringView name)
{
    return findShared(name) != nullptr;
}

bool isBrokerFlag(QStringView name)
{
    const SharedOption *option = findShared(name);
    return option && !option->valueName;
}

QCommandLineOption brokerOption(const QString &name)
{
    const SharedOption *option = findShared(name);
    Q_ASSERT(option);
    const QString longName = QString::fromLatin1(option->name);
    const QString help = QString::fromLatin1(option->help);
    return option->valueName
               ? QCommandLineOption(longName, help, QString::fromLatin1(option->valueName))
               : QCommandLineOption(longName, help);
}

void addBrokerOptions(QCommandLineParser &parser)
{
    for (const QString &name : brokerOptionNames()) {
        parser.addOption(brokerOption(name));
    }
}

QString passwordOptionProblem(const QStringList &arguments)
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
    return {};
}

std::variant<SettingValues, QString> givenValues(const QCommandLineParser &parser,
                                                 const QStringList &names,
                                                 const std::function<bool(QStringView)> &isFlag)
{
    SettingValues values;
    for (const QString &name : names) {
        if (!parser.isSet(name)) {
            continue;
        }
        const bool flag = isFlag(name);
        if (!flag && parser.values(name).size() > 1) {
            return QStringLiteral("--%1 is given more than once").arg(name);
        }
        values.insert(name, flag ? QStringLiteral("true") : parser.value(name));
    }
    return values;
}

std::variant<BrokerOptions, QString> toBrokerOptions(const SettingValues &values)
{
    BrokerOptions options;
    options.cafile = values.value(QStringLiteral("cafile"));
    options.tls = values.value(QStringLiteral("tls")) == u"true" || !options.cafile.isEmpty();
    auto broker =
        parseBrokerAddress(values.value(QStringLiteral("broker"), QStringLiteral("localhost")),
                           options.tls ? MqttTlsPort : MqttPort);
    if (auto *problem = std::get_if<QString>(&broker)) {
        return *problem;
    }
    options.host = std::get<BrokerAddress>(broker).host;
    options.port = std::get<BrokerAddress>(broker).port;
    options.username = values.value(QStringLiteral("username"));
    options.passwordFile = values.value(QStringLiteral("password-file"));
    options.topicPrefix = values.value(QStringLiteral("topic-prefix"), QStringLiteral("varnok"));
    if (const QString problem = prefixProblem(options.topicPrefix); !problem.isEmpty()) {
        return QStringLiteral("--topic-prefix: ") + problem;
    }
    return options;
}

std::variant<BrokerOptions, QString> readBrokerOptions(const QCommandLineParser &parser,
                                                       const ConfigFile &fromConfig)
{
    const auto given = givenValues(parser, brokerOptionNames(), &isBrokerFlag);
    if (const auto *problem = std::get_if<QString>(&given)) {
        return *problem;
    }
    SettingValues values;
    for (const ConfigEntry &entry : fromConfig.entries) {
        if (isBrokerKey(entry.key)) {
            values.insert(entry.key, entry.value);
        }
    }
    values.insert(std::get<SettingValues>(given));
    return toBrokerOptions(values);
}

} // namespace varnok
