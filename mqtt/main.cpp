#include "bridge.h"
#include "brokerlog.h"
#include "commandqueue.h"
#include "intervals.h"
#include "mqttclient.h"
#include "options.h"
#include "programmessage.h"
#include "quitonsignal.h"
#include "removal.h"
#include "topics.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>

using namespace varnok;

namespace {

// One line per event on stderr, which the journal stamps with the time.
void logLine(QString line)
{
    line.replace(u'\n', u' ');
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

int fail(int status, const QString &message)
{
    logLine(QStringLiteral("varnok-mqtt: ") +
            (status == ExitUsage ? usageMessage(message) : asSentences(message)));
    return status;
}

std::optional<QByteArray> passwordFromEnvironment()
{
    if (const char *value = std::getenv(PasswordVariable)) {
        return QByteArray(value);
    }
    return std::nullopt;
}

// --help and --version: the exit status once answered; nothing for a request to run.
std::optional<int> answered(const CommandLine &commandLine)
{
    if (commandLine.request == CommandLine::Request::Help) {
        std::fputs(qPrintable(helpText()), stdout);
        return ExitStopped;
    }
    if (commandLine.request == CommandLine::Request::HelpAll) {
        showHelpWithQtOptions(QCoreApplication::arguments().constFirst());
    }
    if (commandLine.request == CommandLine::Request::Version) {
        std::printf("varnok-mqtt %s\n", VARNOK_VERSION);
        return ExitStopped;
    }
    return std::nullopt;
}

// The config file's settings and the command line's, checked; or the exit status of a failure,
// told.
std::variant<BridgeSettings, int> checkedSettings(const CommandLine &commandLine)
{
    SettingValues fromConfig;
    if (!commandLine.configFile.isEmpty()) {
        QFile file(commandLine.configFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return fail(ExitUsage, QStringLiteral("cannot read the config file %1: %2")
                                       .arg(commandLine.configFile, file.errorString()));
        }
        const auto config = parseConfigText(file.readAll());
        if (const auto *problem = std::get_if<QString>(&config)) {
            return fail(ExitUsage, commandLine.configFile + QStringLiteral(", ") + *problem);
        }
        fromConfig = std::get<SettingValues>(config);
    }
    const auto checked = toSettings(fromConfig, commandLine.values);
    if (const auto *problem = std::get_if<QString>(&checked)) {
        return fail(ExitUsage, *problem);
    }
    return std::get<BridgeSettings>(checked);
}

// --id, else the adapter's serial number, else "varnok", said so.
QString boardId(const BridgeSettings &settings, const PortChoice &address)
{
    if (!settings.id.isEmpty()) {
        return settings.id;
    }
    const QString id = idFromSerialNumber(adapterSerialNumber(address));
    if (!id.isEmpty()) {
        return id;
    }
    logLine(QStringLiteral("The board's adapter has no serial number in /dev/serial/by-id, so its "
                           "id is \"varnok\"; give --id to name it."));
    return QStringLiteral("varnok");
}

BrokerConnection brokerConnection(const BridgeSettings &settings, const TopicNames &names,
                                  const std::optional<QByteArray> &password, bool removing,
                                  const BridgeIntervals &intervals)
{
    BrokerConnection connection;
    connection.host = settings.brokerHost;
    connection.port = settings.brokerPort;
    connection.clientId =
        settings.clientId.isEmpty() ? QStringLiteral("varnok-mqtt-") + names.id : settings.clientId;
    connection.username = settings.username;
    connection.password = password;
    connection.tls = settings.tls;
    connection.cafile = settings.cafile;
    connection.connectPatience = intervals.connectPatience;
    if (removing) {
        // Beside a bridge that still runs, not in its place; and with no will, which would
        // put an availability back.
        connection.clientId += QStringLiteral("-remove");
    } else {
        connection.willTopic = names.availability();
        connection.willPayload = OfflinePayload.toByteArray();
    }
    return connection;
}

int runRemoval(const TopicNames &names, MqttClient &client, const BridgeIntervals &intervals)
{
    Removal removal(names, client, intervals.removePatience);
    QObject::connect(&removal, &Removal::logged, &logLine);
    QObject::connect(&removal, &Removal::finished, QCoreApplication::instance(),
                     &QCoreApplication::exit);
    removal.start();
    return QCoreApplication::exec();
}

int runBridge(const BridgeSettings &settings, const TopicNames &names, const PortChoice &address,
              MqttClient &client, const BridgeIntervals &intervals)
{
    QuitOnSignal quitOnSignal;
    if (!quitOnSignal.isWatching()) {
        return fail(ExitCannotStart,
                    QStringLiteral("cannot watch for signals: %1").arg(quitOnSignal.failure()));
    }

    CommandQueue board(address);
    // The board's setup comes from its config file once that is read; until then, the defaults.
    const BoardSetup setup;
    Bridge bridge(names, client, board, setup, intervals.logLimitWindow);
    QObject::connect(&board, &CommandQueue::logged, &logLine);
    QObject::connect(&bridge, &Bridge::logged, &logLine);
    QObject::connect(&bridge, &Bridge::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    QObject::connect(&quitOnSignal, &QuitOnSignal::requested, &bridge, [&bridge](int signal) {
        logLine(QStringLiteral("Signal %1: going offline and stopping.").arg(signal));
        bridge.stop();
    });

    logLine(
        QStringLiteral("varnok-mqtt %1: board %2, broker %3%4, topics %5/.")
            .arg(QStringLiteral(VARNOK_VERSION),
                 settings.port ? QStringLiteral("port %1").arg(*settings.port) : settings.device,
                 client.brokerName(), settings.tls ? QStringLiteral(" (TLS)") : QString(),
                 names.base()));
    bridge.start();
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QuitOnSignal::blockQuitSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnok-mqtt"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNOK_VERSION));

    const auto parsed = parseCommandLine(QCoreApplication::arguments());
    if (const auto *problem = std::get_if<QString>(&parsed)) {
        return fail(ExitUsage, *problem);
    }
    const CommandLine &commandLine = std::get<CommandLine>(parsed);
    if (const std::optional<int> status = answered(commandLine)) {
        return *status;
    }
    const auto checked = checkedSettings(commandLine);
    if (const int *status = std::get_if<int>(&checked)) {
        return *status;
    }
    const BridgeSettings &settings = std::get<BridgeSettings>(checked);
    const auto password = readPassword(settings, passwordFromEnvironment());
    if (const auto *problem = std::get_if<QString>(&password)) {
        return fail(ExitCannotStart, *problem);
    }

    const PortChoice address =
        settings.port ? PortChoice(*settings.port) : PortChoice(settings.device);
    const TopicNames names{settings.topicPrefix, boardId(settings, address),
                           settings.discoveryPrefix};
    const BridgeIntervals intervals = bridgeIntervals();
    const bool removing = commandLine.request == CommandLine::Request::Remove;

    const MosquittoLibrary library;
    QString problem;
    const std::unique_ptr<MqttClient> client = MqttClient::create(
        brokerConnection(settings, names, std::get<std::optional<QByteArray>>(password), removing,
                         intervals),
        &problem);
    if (!client) {
        return fail(ExitCannotStart, problem);
    }
    BrokerLog brokerLog(*client, intervals.logLimitWindow);
    QObject::connect(&brokerLog, &BrokerLog::logged, &logLine);

    return removing ? runRemoval(names, *client, intervals)
                    : runBridge(settings, names, address, *client, intervals);
}
