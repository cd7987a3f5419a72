#include "invocation.h"

#include "brokerinvocation.h"

#include "messagetext.h"
#include "portfield.h"
#include "protocol.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace varnok::ctl {
namespace {

constexpr auto Description = R"(Switches the relays and reads the inputs of a Varnok relay board.

Commands:
  ports               List the serial ports with their numbers; 0 is the demo board.
                      With --probe, listen on each free port for the board;
                      with --probe --device PATH, on that device only.
  on R...             Switch relays R (1 to 4) on, one command each, in the order given.
  off R...            Switch relays R off, one command each, in the order given.
  pulse R DURATION    Switch relay R on, then off after DURATION (500ms, 1.5s, 10min).
  status              Print the inputs from the board's next status line.
  watch               Print the inputs, then a line on each change, until interrupted.

The relays' states cannot be read back from the board; only the inputs are printed.

Through the broker (--broker HOST[:PORT] --board ID, or --config FILE), the
commands reach the board by the topics of its bridge, varnok-mqtt. on, off and
pulse end once the bridge publishes the relay's state (within 5s); a pulse's
off is the bridge's own, so it comes even if this program is killed. status
prints the inputs the bridge keeps on the broker, watch follows them, and
ports lists the boards announced on the broker and whether each is online.

Exit status:
  0        success (watch: ended by a signal, or by the reader of its pipe)
  1        standard output could not be written (the message says why)
  2        usage error; nothing was sent
  3        the port cannot be used, or the line did not take what was sent (the
           message gives the error number); for ports --probe --device PATH,
           the device cannot be opened (the listing says why)
  4        no status line arrived in time
  5        the device went away while in use
  6        the broker cannot be reached, or it refused the login (the message
           says why)
  7        the board is offline: its bridge says so on the broker
  8        no bridge answers: none is announced for the board, or it did not
           confirm the command within 5s
  9        the broker does not allow this user the command (its access rules)
  128+N    pulse, status, on, off or ports --probe ended by signal N, any that
           would end the program (130 Ctrl+C, 131 Ctrl+\, 143 SIGTERM); an
           interrupted pulse still switches its relay off, on or off stop after the
           command in progress, and ports --probe prints nothing)";

struct CommandName
{
    QStringView name;
    Command command;
};

constexpr std::array<CommandName, 6> Commands = {{
    {u"ports", Command::Ports},
    {u"on", Command::On},
    {u"off", Command::Off},
    {u"pulse", Command::Pulse},
    {u"status", Command::Status},
    {u"watch", Command::Watch},
}};

std::variant<int, QString> parseRelay(const QString &text)
{
    if (text.size() == 1 && text[0] >= u'1' && text[0] <= QChar(u'0' + OutputCount)) {
        return text[0].unicode() - u'0';
    }
    return QStringLiteral("There is no relay %1: the relays are 1 to %2.")
        .arg(quotedForMessage(text))
        .arg(OutputCount);
}

struct Negative
{
    QString argument;
    // Where it stands: a pulse's second word, or anything with a unit, is a duration.
    bool isDuration = false;
};

// An argument such as "-1s" reaches the parser as the unknown short options "1" and "s"; it is
// a negative number or duration, and the message says which.
std::optional<Negative> negativeArgument(const QStringList &arguments,
                                         const QList<QCommandLineOption> &options)
{
    static const QRegularExpression negative(QStringLiteral("^-[0-9.]"));
    QStringList takesValue;
    for (const QCommandLineOption &option : options) {
        if (!option.valueName().isEmpty()) {
            for (const QString &name : option.names()) {
                takesValue << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) +
                                  name;
            }
        }
    }
    static const QRegularExpression withUnit(QStringLiteral("[A-Za-z]$"));
    QStringList words;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"--") {
            break;
        }
        const bool isValue = takesValue.contains(arguments[i - 1]);
        if (negative.match(arguments[i]).hasMatch() && !isValue) {
            const bool pulseDuration = words.size() == 2 && words.constFirst() == u"pulse";
            return Negative{arguments[i], pulseDuration || withUnit.match(arguments[i]).hasMatch()};
        }
        if (!isValue && !arguments[i].startsWith(u'-')) {
            words << arguments[i];
        }
    }
    return std::nullopt;
}

// Every option of the tool's own; the parser adds the help and version options.
struct Options
{
    QCommandLineOption port{{QStringLiteral("p"), QStringLiteral("port")},
                            QStringLiteral("Use port N, numbered as in the panel (0 is the demo "
                                           "board)."),
                            QStringLiteral("N")};
    QCommandLineOption device{{QStringLiteral("d"), QStringLiteral("device")},
                              QStringLiteral("Use the serial device PATH, such as /dev/ttyUSB0 "
                                             "or /dev/serial/by-id/..."),
                              QStringLiteral("PATH")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("Print JSON: ports one array, status one object, "
                                           "watch one object per line.")};
    QCommandLineOption jsonLines{QStringLiteral("json-lines"),
                                 QStringLiteral("Print one JSON object per line (JSON Lines).")};
    QCommandLineOption timeout{QStringLiteral("timeout"),
                               QStringLiteral("status, ports --probe: wait this long for a "
                                              "status line (default 3s)."),
                               QStringLiteral("DURATION")};
    QCommandLineOption probe{QStringLiteral("probe"),
                             QStringLiteral("ports: open each free port, send nothing, and mark "
                                            "those on which a status line arrives.")};
    QCommandLineOption reconnect{QStringLiteral("reconnect"),
                                 QStringLiteral("watch: wait for a device that goes away, or is "
                                                "not there yet.")};

    QList<QCommandLineOption> all() const
    {
        return QList<QCommandLineOption>{port, device, json, jsonLines, timeout, reconnect, probe} +
               brokerCommandOptions();
    }
};

// The whole command line's parser: the options above, with the help and version options.
void describeTo(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(QLatin1StringView(Description));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions(options.all());
    parser.addPositionalArgument(QStringLiteral("COMMAND"),
                                 QStringLiteral("ports, on, off, pulse, status or watch."),
                                 QStringLiteral("COMMAND [ARGS]"));
}

} // namespace

void showHelpWithQtOptions(const QString &program)
{
    QCommandLineParser parser;
    describeTo(parser, Options());
    // Only the parser knows the text with Qt's options; it prints it and ends the program.
    parser.process(QStringList{program, QStringLiteral("--help-all")});
    std::abort(); // not reached
}

Parsed parseInvocation(const QStringList &arguments)
{
    QCommandLineParser parser;
    const Options defined;
    describeTo(parser, defined);
    const QCommandLineOption &port = defined.port;
    const QCommandLineOption &device = defined.device;
    const QCommandLineOption &json = defined.json;
    const QCommandLineOption &jsonLines = defined.jsonLines;
    const QCommandLineOption &timeout = defined.timeout;
    const QCommandLineOption &probe = defined.probe;
    const QCommandLineOption &reconnect = defined.reconnect;
    const QList<QCommandLineOption> options = defined.all();

    // Before the parser, which would call it an unknown option: a password there shows in the
    // process list.
    if (const QString problem = passwordOptionProblem(arguments); !problem.isEmpty()) {
        return UsageError{asSentences(problem)};
    }
    if (!parser.parse(arguments)) {
        if (const std::optional<Negative> negative = negativeArgument(arguments, options)) {
            return UsageError{negative->isDuration
                                  ? std::get<QString>(parseDuration(negative->argument))
                                  : std::get<QString>(parseRelay(negative->argument))};
        }
        return UsageError{parser.errorText()};
    }
    if (parser.isSet(QStringLiteral("help"))) {
        return ShownText{parser.helpText()};
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        return HelpWithQtOptions{};
    }
    if (parser.isSet(QStringLiteral("version"))) {
        return ShownText{QStringLiteral("varnok-ctl %1\n").arg(QStringLiteral(VARNOK_VERSION))};
    }

    QStringList words = parser.positionalArguments();
    if (words.isEmpty()) {
        return UsageError{QStringLiteral("No command given.")};
    }
    const QString name = words.takeFirst();
    const auto known = std::find_if(Commands.begin(), Commands.end(),
                                    [&name](const CommandName &c) { return c.name == name; });
    if (known == Commands.end()) {
        return UsageError{QStringLiteral("Unknown command %1: the commands are ports, on, off, "
                                         "pulse, status and watch.")
                              .arg(quotedForMessage(name))};
    }
    Invocation invocation;
    invocation.command = known->command;

    // Each option belongs to the commands it makes sense for; elsewhere it is a mistake.
    const auto only = [&](const QCommandLineOption &option, const QString &owners) -> QString {
        return QStringLiteral("--%1 is for %2 only.").arg(option.names().constLast(), owners);
    };
    if (parser.isSet(probe) && invocation.command != Command::Ports) {
        return UsageError{only(probe, QStringLiteral("ports"))};
    }
    invocation.probe = parser.isSet(probe);
    if (parser.isSet(timeout) && invocation.command != Command::Status && !invocation.probe) {
        return UsageError{only(timeout, QStringLiteral("status and ports --probe"))};
    }
    if (parser.isSet(reconnect) && invocation.command != Command::Watch) {
        return UsageError{only(reconnect, QStringLiteral("watch"))};
    }
    const bool prints = invocation.command == Command::Ports ||
                        invocation.command == Command::Status ||
                        invocation.command == Command::Watch;
    for (const QCommandLineOption *option : {&json, &jsonLines}) {
        if (parser.isSet(*option) && !prints) {
            return UsageError{only(*option, QStringLiteral("ports, status and watch"))};
        }
    }
    if (parser.isSet(json) && parser.isSet(jsonLines)) {
        return UsageError{QStringLiteral("Give --json or --json-lines, not both.")};
    }
    invocation.format = parser.isSet(jsonLines) ? Format::JsonLines
                        : parser.isSet(json)    ? Format::Json
                                                : Format::Text;
    invocation.reconnect = parser.isSet(reconnect);
    if (parser.isSet(timeout)) {
        if (parser.values(timeout).size() > 1) {
            return UsageError{QStringLiteral("Give --timeout only once.")};
        }
        const auto parsed = parseDuration(parser.value(timeout));
        if (const auto *message = std::get_if<QString>(&parsed)) {
            return UsageError{QStringLiteral("--timeout: ") + *message};
        }
        invocation.timeout = std::get<Milliseconds>(parsed);
    }

    const qsizetype portOptions = parser.values(port).size() + parser.values(device).size();
    const auto broker = readBrokerTarget(parser, invocation.command, name);
    if (const auto *problem = std::get_if<QString>(&broker)) {
        return UsageError{*problem};
    }
    invocation.broker = std::get<std::optional<BrokerTarget>>(broker);
    if (invocation.broker) {
        if (portOptions > 0) {
            return UsageError{QStringLiteral("Give a port (--port or --device) or a broker "
                                             "(--broker or --config), not both.")};
        }
        for (const QCommandLineOption *option : {&probe, &reconnect}) {
            if (parser.isSet(*option)) {
                return UsageError{QStringLiteral("--%1 is for a local port, not through the "
                                                 "broker.")
                                      .arg(option->names().constLast())};
            }
        }
    } else if (invocation.command == Command::Ports) {
        // A device the listing does not show (a pty, a simulator) can still be probed by path.
        if (parser.isSet(port) || (parser.isSet(device) && !invocation.probe)) {
            return UsageError{QStringLiteral("The ports command takes no --port, and --device "
                                             "only with --probe: it lists them all.")};
        }
        if (portOptions > 1) {
            return UsageError{QStringLiteral("ports --probe takes one --device, not more.")};
        }
        if (parser.isSet(device)) {
            if (parser.value(device).isEmpty()) {
                return UsageError{QStringLiteral("--device takes the path of a serial device.")};
            }
            invocation.port = parser.value(device);
        }
    } else if (portOptions == 0) {
        return UsageError{
            QStringLiteral("The %1 command needs a board: give --port N, --device PATH, or "
                           "--broker HOST --board ID.")
                .arg(name)};
    } else if (portOptions > 1) {
        return UsageError{QStringLiteral("Give one --port or one --device, not more.")};
    } else if (parser.isSet(port)) {
        const auto number = toPortNumber(parser.value(port));
        if (std::holds_alternative<Error>(number)) {
            return UsageError{QStringLiteral("--port takes a whole number from -32768 to 32767 "
                                             "(0 is the demo board), not %1.")
                                  .arg(quotedForMessage(parser.value(port)))};
        }
        invocation.port = std::get<qint16>(number);
    } else {
        if (parser.value(device).isEmpty()) {
            return UsageError{QStringLiteral("--device takes the path of a serial device.")};
        }
        invocation.port = parser.value(device);
    }

    const auto arity = [&](qsizetype count, const QString &form) -> std::optional<UsageError> {
        if (words.size() == count) {
            return std::nullopt;
        }
        return UsageError{QStringLiteral("The %1 command takes %2.").arg(name, form)};
    };
    switch (invocation.command) {
    case Command::Ports:
    case Command::Status:
    case Command::Watch:
        if (auto error = arity(0, QStringLiteral("no arguments"))) {
            return *error;
        }
        break;
    case Command::On:
    case Command::Off:
        if (words.isEmpty()) {
            return UsageError{QStringLiteral("The %1 command takes one or more relays, 1 to %2.")
                                  .arg(name)
                                  .arg(OutputCount)};
        }
        for (const QString &word : words) {
            const auto relay = parseRelay(word);
            if (const auto *message = std::get_if<QString>(&relay)) {
                return UsageError{*message};
            }
            invocation.relays << std::get<int>(relay);
        }
        break;
    case Command::Pulse: {
        if (auto error = arity(2, QStringLiteral("a relay and a duration, as in: pulse 2 500ms"))) {
            return *error;
        }
        const auto relay = parseRelay(words[0]);
        if (const auto *message = std::get_if<QString>(&relay)) {
            return UsageError{*message};
        }
        invocation.relays << std::get<int>(relay);
        const auto duration = parseDuration(words[1]);
        if (const auto *message = std::get_if<QString>(&duration)) {
            return UsageError{*message};
        }
        invocation.duration = std::get<Milliseconds>(duration);
        break;
    }
    }
    return invocation;
}

} // namespace varnok::ctl
