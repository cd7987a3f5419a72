#pragma once

#include "boardsetup.h"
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
    QString brokerHost;
    quint16 brokerPort = 0;
    QString username;
    QString passwordFile;
    bool tls = false;
    QString cafile;
    // Empty: derived from the board's id.
    QString clientId;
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

inline constexpr quint16 MqttPort = 1883;
inline constexpr quint16 MqttTlsPort = 8883;
inline constexpr char PasswordVariable[] = "VARNOK_MQTT_PASSWORD";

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

// "key = value" lines with the command line's long option names and the board's settings
// (relay-1-name, interlock, ...) as keys; blank lines and lines starting with '#' or ';' are
// skipped. A value may stand in double quotes, with \" and \\ inside them. Errors name
// `fileName`, where one is given, and the line.
std::variant<ConfigFile, QString> parseConfigText(QByteArrayView text,
                                                  const QString &fileName = {});

// The command line's values win over the config file's; naming the board with one of -d or -p
// there replaces whichever of the two the file has. `request` Remove with an id needs no board.
std::variant<BridgeSettings, QString>
toSettings(const ConfigFile &fromConfig, const SettingValues &fromCommandLine,
           CommandLine::Request request = CommandLine::Request::Run);

struct BrokerAddress
{
    QString host;
    quint16 port = 0;

    bool operator==(const BrokerAddress &) const = default;
};

// HOST, HOST:PORT, an IPv6 address alone or as [ADDRESS]:PORT.
std::variant<BrokerAddress, QString> parseBrokerAddress(const QString &text, quint16 defaultPort);

// The password from the password file if one is set, else the environment's value if that is
// set and not empty; nullopt when there is none. One line feed ending the file is not part of
// the password. Messages name the file, never its content.
std::variant<std::optional<QByteArray>, QString>
readPassword(const BridgeSettings &settings, const std::optional<QByteArray> &environmentValue);

} // namespace varnok
