#include "adapterserial.h"
#include "bridge.h"
#include "brokerlog.h"
#include "commandqueue.h"
#include "demoport.h"
#include "intervals.h"
#include "mqttclient.h"
#include "options.h"
#include "programmessage.h"
#include "quitonsignal.h"
#include "removal.h"
#include "topics.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <optional>
#include <variant>

using namespace varnok;

namespace {

void logLine(const QString &line)
{
    printLogLine(line);
}

int fail(int status, const QString &message)
{
    if (status == ExitUsage) {
        printUsageError(message);
    } else {
        printProgramMessage(message);
    }
    return status;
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
    ConfigFile fromConfig;
    if (!commandLine.configFile.isEmpty()) {
        const auto config = readConfigFile(commandLine.configFile, bridgeConfigKeys());
        if (const auto *problem = std::get_if<QString>(&config)) {
            return fail(ExitUsage, *problem);
        }
        fromConfig = std::get<ConfigFile>(config);
    }
    const auto checked = toSettings(fromConfig, commandLine.values, commandLine.request);
    if (const auto *problem = std::get_if<QString>(&checked)) {
        return fail(ExitUsage, *problem);
    }
    return std::get<BridgeSettings>(checked);
}

// --id, else the adapter's serial number, else "varnok" for the demo board, of which there is
// one. Nothing for another board: a name both boards would take gives them each other's topics,
// and one from the device's path or port number would move when the system numbers them anew.
std::optional<QString> boardId(const BridgeSettings &settings, const PortChoice &address)
{
    if (!settings.id.isEmpty()) {
        return settings.id;
    }
    if (const QString id = idFromSerialNumber(adapterSerialNumber(address)); !id.isEmpty()) {
        return id;
    }
    if (settings.port == DemoPortNumber) {
        return QStringLiteral("varnok");
    }
    return std::nullopt;
}

BrokerConnection connectionFor(const BridgeSettings &settings, const TopicNames &names,
                               const std::optional<QByteArray> &password, bool removing,
                               const BridgeIntervals &intervals)
{
    BrokerConnection connection = brokerConnection(
        settings.broker, QStringLiteral("varnok-mqtt-") + names.id, password,
        removing ? std::nullopt
                 : std::optional(LastWill{names.availability(), OfflinePayload.toByteArray()}));
    connection.connectPatience = intervals.connectPatience;
    if (removing) {
        // Beside a bridge that still runs, not in its place; and with no will, which would
        // put an availability back.
        connection.clientId += QStringLiteral("-remove");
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
    Bridge bridge(names, client, board, intervals.logLimitWindow, settings.setup,
                  adapterSerialNumber(address));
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
                 client.brokerName(), settings.broker.tls ? QStringLiteral(" (TLS)") : QString(),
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
    const auto password = readPassword(settings.broker, passwordFromEnvironment());
    if (const auto *problem = std::get_if<QString>(&password)) {
        return fail(ExitCannotStart, *problem);
    }

    // An empty device only for --remove with an id, which boardId() takes before any device.
    const PortChoice address =
        settings.port ? PortChoice(*settings.port) : PortChoice(settings.device);
    const std::optional<QString> id = boardId(settings, address);
    if (!id) {
        const QString board =
            settings.port ? QStringLiteral("port %1").arg(*settings.port) : settings.device;
        const QString withId = QStringLiteral("name it with --id NAME (letters, digits, _ and -), "
                                              "a different one for each board, or two boards "
                                              "would share their topics");
        // An adapter plugged in later may have a serial number: that is worth trying again.
        if (!settings.port && !QFileInfo::exists(settings.device)) {
            return fail(ExitCannotStart,
                        QStringLiteral("there is no device %1 to read its adapter's serial "
                                       "number from for the board's id: plug the adapter in, or "
                                       "%2")
                            .arg(settings.device, withId));
        }
        return fail(ExitUsage,
                    QStringLiteral("the board on %1 has no USB adapter that reports a serial "
                                   "number to take its id from: %2")
                        .arg(board, withId));
    }
    const TopicNames names{settings.broker.topicPrefix, *id, settings.discoveryPrefix};
    const BridgeIntervals intervals = bridgeIntervals();
    const bool removing = commandLine.request == CommandLine::Request::Remove;

    const MosquittoLibrary library;
    QString problem;
    const std::unique_ptr<MqttClient> client = MqttClient::create(
        connectionFor(settings, names, std::get<std::optional<QByteArray>>(password), removing,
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
