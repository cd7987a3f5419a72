#pragma once

#include "configfile.h"
#include "mqttclient.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <variant>

class QCommandLineParser;

namespace varnok {

inline constexpr quint16 MqttPort = 1883;
inline constexpr quint16 MqttTlsPort = 8883;
inline constexpr char PasswordVariable[] = "VARNOK_MQTT_PASSWORD";

// How a program reaches the broker, checked; the same words for every program.
struct BrokerOptions
{
    QString host;
    quint16 port = 0;
    QString username;
    QString passwordFile;
    bool tls = false;
    // Empty with TLS: the system's certificate store.
    QString cafile;
    QString topicPrefix;
    // Empty: the program's own.
    QString clientId;
};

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
readPassword(const BrokerOptions &options, const std::optional<QByteArray> &environmentValue);

// The value of VARNOK_MQTT_PASSWORD, if it is set.
std::optional<QByteArray> passwordFromEnvironment();

// What the broker sends for a client whose connection dies without a goodbye, retained.
struct LastWill
{
    QString topic;
    QByteArray payload;
};

// The connection `options` describe, as `options.clientId` or else `defaultClientId`.
BrokerConnection brokerConnection(const BrokerOptions &options, const QString &defaultClientId,
                                  const std::optional<QByteArray> &password,
                                  const std::optional<LastWill> &will = std::nullopt);

// The shared options' long names, in the order --help lists them: broker, username,
// password-file, tls, cafile, topic-prefix. They are config file keys by the same names.
const QStringList &brokerOptionNames();
bool isBrokerKey(QStringView name);
// tls, which takes no value.
bool isBrokerFlag(QStringView name);
// One of the shared options, with its help text; `name` is one of brokerOptionNames().
QCommandLineOption brokerOption(const QString &name);
// All of them, in that order.
void addBrokerOptions(QCommandLineParser &parser);

// A message when `arguments` (main()'s, the program first) hold a password option before any
// "--"; empty when they do not. A password there would show in the process list.
QString passwordOptionProblem(const QStringList &arguments);

// The values of the options `names` that are set on the parsed command line, by name, a flag as
// "true"; a problem when one that takes a value is given more than once.
std::variant<SettingValues, QString> givenValues(const QCommandLineParser &parser,
                                                 const QStringList &names,
                                                 const std::function<bool(QStringView)> &isFlag);

// The shared options from settings by name (the config file's and the command line's, merged):
// the broker address, its default port 8883 with TLS, TLS implied by a CA file, the topic prefix
// (default varnok) checked.
std::variant<BrokerOptions, QString> toBrokerOptions(const SettingValues &values);

// For a program with the shared options: the parsed command line's values win over the config
// file's (one read with isBrokerKey and isBrokerFlag among its keys).
std::variant<BrokerOptions, QString> readBrokerOptions(const QCommandLineParser &parser,
                                                       const ConfigFile &fromConfig = {});

} // namespace varnok
