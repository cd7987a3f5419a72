#include "brokerinvocation.h"

#include "configfile.h"
#include "messagetext.h"
#include "topics.h"

#include <QCommandLineParser>

namespace varnok::ctl {
namespace {

const QString BoardKey = QStringLiteral("board");
const QString ConfigKey = QStringLiteral("config");

ConfigKeys ctlConfigKeys()
{
    return ConfigKeys{[](QStringView key) { return isBrokerKey(key) || key == BoardKey; },
                      &isBrokerFlag};
}

} // namespace

QList<QCommandLineOption> brokerCommandOptions()
{
    QList<QCommandLineOption> options;
    for (const QString &name : brokerOptionNames()) {
        options << brokerOption(name);
    }
    options << QCommandLineOption(BoardKey,
                                  QStringLiteral("With --broker: the board ID its bridge "
                                                 "publishes under (varnok-mqtt --id)."),
                                  QStringLiteral("ID"))
            << QCommandLineOption(ConfigKey,
                                  QStringLiteral("Read the broker settings (and board) from "
                                                 "FILE, key = value lines named as the "
                                                 "options; the command line wins."),
                                  QStringLiteral("FILE"));
    return options;
}

std::variant<std::optional<BrokerTarget>, QString>
readBrokerTarget(const QCommandLineParser &parser, Command command,
                 const QString &name)
{
    const QString broker = QStringLiteral("broker");
    // A board alone is on the default broker that --help gives.
    if (!parser.isSet(broker) && !parser.isSet(ConfigKey) && !parser.isSet(BoardKey)) {
        for (const QString &name : brokerOptionNames()) {
            if (parser.isSet(name)) {
                return QStringLiteral("--%1 is for a board through the broker: give --board "
                                      "ID, --broker HOST or --config FILE too.")
                    .arg(name);
            }
        }
        return std::optional<BrokerTarget>();
    }
    for (const QString &name : {ConfigKey, BoardKey}) {
        if (parser.values(name).size() > 1) {
            return QStringLiteral("Give --%1 only once.").arg(name);
        }
    }
    ConfigFile fromConfig;
    if (parser.isSet(ConfigKey)) {
        const auto read = readConfigFile(parser.value(ConfigKey), ctlConfigKeys());
        if (const auto *problem = std::get_if<QString>(&read)) {
            return asSentences(*problem);
        }
        fromConfig = std::get<ConfigFile>(read);
    }
    const auto options = readBrokerOptions(parser, fromConfig);
    if (const auto *problem = std::get_if<QString>(&options)) {
        return asSentences(*problem);
    }
    BrokerTarget target{std::get<BrokerOptions>(options),
                        parser.isSet(BoardKey) ? parser.value(BoardKey)
                                               : fromConfig.values().value(BoardKey)};
    if (command == Command::Ports) {
        // A config file's board is for the other commands; ports lists them all.
        if (parser.isSet(BoardKey)) {
            return QStringLiteral("The ports command takes no --board: it lists the boards "
                                  "announced on the broker.");
        }
        target.board.clear();
    } else if (target.board.isEmpty()) {
        return QStringLiteral("The %1 command through the broker needs a board: give --board "
                              "ID.")
            .arg(name);
    } else if (const QString problem = idProblem(target.board); !problem.isEmpty()) {
        return QStringLiteral("--board: ") + asSentences(problem);
    }
    return std::optional(target);
}

} // namespace varnok::ctl
