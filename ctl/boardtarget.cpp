#include "boardtarget.h"

#include "brokerinvocation.h"

#include "messagetext.h"
#include "portfield.h"

#include <QCommandLineParser>

namespace varnok::ctl {
namespace {

qsizetype portOptionCount(const QCommandLineParser &parser, const CommandOptions &options)
{
    return parser.values(options.port).size() + parser.values(options.device).size();
}

std::variant<QString, UsageError> devicePath(const QCommandLineParser &parser,
                                             const CommandOptions &options)
{
    if (parser.value(options.device).isEmpty()) {
        return UsageError{QStringLiteral("--device takes the path of a serial device.")};
    }
    return parser.value(options.device);
}

// Through the broker, the local port's options are a mistake.
std::optional<UsageError> localOptionProblem(const QCommandLineParser &parser,
                                             const CommandOptions &options)
{
    if (portOptionCount(parser, options) > 0) {
        return UsageError{QStringLiteral("Give a port (--port or --device) or a broker "
                                         "(--broker or --config), not both.")};
    }
    for (const QCommandLineOption *option : {&options.probe, &options.reconnect}) {
        if (parser.isSet(*option)) {
            return UsageError{QStringLiteral("--%1 is for a local port, not through the "
                                             "broker.")
                                  .arg(option->names().constLast())};
        }
    }
    return std::nullopt;
}

// ports lists them all; with --probe, it may listen on one device instead.
std::optional<UsageError> readProbedDevice(const QCommandLineParser &parser,
                                           const CommandOptions &options, Invocation &invocation)
{
    // A device the listing does not show (a pty, a simulator) can still be probed by path.
    if (parser.isSet(options.port) || (parser.isSet(options.device) && !invocation.probe)) {
        return UsageError{QStringLiteral("The ports command takes no --port, and --device "
                                         "only with --probe: it lists them all.")};
    }
    if (portOptionCount(parser, options) > 1) {
        return UsageError{QStringLiteral("ports --probe takes one --device, not more.")};
    }
    if (parser.isSet(options.device)) {
        const auto path = devicePath(parser, options);
        if (const auto *error = std::get_if<UsageError>(&path)) {
            return *error;
        }
        invocation.port = std::get<QString>(path);
    }
    return std::nullopt;
}

// Every other command needs one port, by number or by path.
std::optional<UsageError> readLocalPort(const QCommandLineParser &parser,
                                        const CommandOptions &options, const QString &name,
                                        Invocation &invocation)
{
    const qsizetype count = portOptionCount(parser, options);
    if (count == 0) {
        return UsageError{
            QStringLiteral("The %1 command needs a board: give --port N, --device PATH, or "
                           "--broker HOST --board ID.")
                .arg(name)};
    }
    if (count > 1) {
        return UsageError{QStringLiteral("Give one --port or one --device, not more.")};
    }
    if (parser.isSet(options.port)) {
        const QString text = parser.value(options.port);
        const auto number = toPortNumber(text);
        if (std::holds_alternative<Error>(number)) {
            return UsageError{QStringLiteral("--port takes a whole number from -32768 to 32767 "
                                             "(0 is the demo board), not %1.")
                                  .arg(quotedForMessage(text))};
        }
        invocation.port = std::get<qint16>(number);
        return std::nullopt;
    }
    const auto path = devicePath(parser, options);
    if (const auto *error = std::get_if<UsageError>(&path)) {
        return *error;
    }
    invocation.port = std::get<QString>(path);
    return std::nullopt;
}

} // namespace

std::optional<UsageError> readBoardTarget(const QCommandLineParser &parser,
                                          const CommandOptions &options, const QString &name,
                                          Invocation &invocation)
{
    const auto broker = readBrokerTarget(parser, invocation.command, name);
    if (const auto *problem = std::get_if<QString>(&broker)) {
        return UsageError{*problem};
    }
    invocation.broker = std::get<std::optional<BrokerTarget>>(broker);
    if (invocation.broker) {
        return localOptionProblem(parser, options);
    }
    if (invocation.command == Command::Ports) {
        return readProbedDevice(parser, options, invocation);
    }
    return readLocalPort(parser, options, name, invocation);
}

} // namespace varnok::ctl
