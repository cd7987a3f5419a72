#pragma once

#include "boardsetup.h"
#include "brokeroptions.h"
#include "configfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace varnok {

// The bridge's settings, checked. Exactly one of `device` and `port` names the board, but for
// --remove with an id, which needs neither.
struct BridgeSettings
{
    QString device;
    std::optional<qint16> port;
    // Its client id empty: derived from the board's id.
    BrokerOptions broker;
    // Empty: from the adapter's serial number where there is one; "varnok" for the demo board.
    QString id;
    QString topicPrefix;
    QString discoveryPrefix;
    BoardSetup setup;
};

struct CommandLine
{
    enum class Request
    {
        Run,
        // Clear the board's retained topics from the broker, then end.
        Remove,
        Help,
        // The help with the options every Qt program takes.
        HelpAll,
        Version
    };

    Request request = Request::Run;
    SettingValues values;
    QString configFile;
};

// Exit statuses, listed in --help and the manual.
inline constexpr int ExitStopped = 0;
inline constexpr int ExitCannotStart = 1;
inline constexpr int ExitUsage = 2;

// `arguments` as main() has them, the program first. A password is never taken here: it would
// show in the process list.
std::variant<CommandLine, QString> parseCommandLine(const QStringList &arguments);
QString helpText();
// Prints the help with Qt's own options, as QCommandLineParser does for --help-all, and ends the
// program with status 0.
[[noreturn]] void showHelpWithQtOptions(const QString &program);

// The bridge's config file keys: the command line's long option names and the board's settings
// (relay-1-name, interlock, ...).
ConfigKeys bridgeConfigKeys();

// A config text read with bridgeConfigKeys(), as the client layer's parseConfigText() reads one.
std::variant<ConfigFile, QString> parseConfigText(QByteArrayView text,
                                                  const QString &fileName = {});

// The command line's values win over the config file's; naming the board with one of -d or -p
// there replaces whichever of the two the file has. `request` Remove with an id needs no board.
std::variant<BridgeSettings, QString>
toSettings(const ConfigFile &fromConfig, const SettingValues &fromCommandLine,
           CommandLine::Request request = CommandLine::Request::Run);

} // namespace varnok
