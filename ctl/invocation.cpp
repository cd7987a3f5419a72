#include "invocation.h"

#include "boardtarget.h"
#include "commandoptions.h"
#include "commandwords.h"

#include "messagetext.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <cstdlib>

namespace varnok::ctl {
namespace {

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

// Why the parser refused the command line, told as a negative number where it is one.
UsageError parseFailure(const QStringList &arguments, const QCommandLineParser &parser,
                        const CommandOptions &options)
{
    if (const std::optional<Negative> negative = negativeArgument(arguments, options.all())) {
        return UsageError{negative->isDuration
                              ? std::get<QString>(parseDuration(negative->argument))
                              : std::get<QString>(parseRelay(negative->argument))};
    }
    return UsageError{parser.errorText()};
}

// --help, --help-all or --version, which stand for any command.
std::optional<Parsed> shownInstead(const QCommandLineParser &parser)
{
    if (parser.isSet(QStringLiteral("help"))) {
        return ShownText{parser.helpText()};
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        return HelpWithQtOptions{};
    }
    if (parser.isSet(QStringLiteral("version"))) {
        return ShownText{QStringLiteral("varnok-ctl %1\n").arg(QStringLiteral(VARNOK_VERSION))};
    }
    return std::nullopt;
}

UsageError onlyFor(const QCommandLineOption &option, const QString &owners)
{
    return UsageError{
        QStringLiteral("--%1 is for %2 only.").arg(option.names().constLast(), owners)};
}

// Each option belongs to the commands it makes sense for; elsewhere it is a mistake.
std::optional<UsageError> misplacedOption(const QCommandLineParser &parser,
                                          const CommandOptions &options, Command command)
{
    if (parser.isSet(options.probe) && command != Command::Ports) {
        return onlyFor(options.probe, QStringLiteral("ports"));
    }
    if (parser.isSet(options.timeout) && command != Command::Status &&
        !parser.isSet(options.probe)) {
        return onlyFor(options.timeout, QStringLiteral("status and ports --probe"));
    }
    if (parser.isSet(options.reconnect) && command != Command::Watch) {
        return onlyFor(options.reconnect, QStringLiteral("watch"));
    }
    const bool prints =
        command == Command::Ports || command == Command::Status || command == Command::Watch;
    for (const QCommandLineOption *option : {&options.json, &options.jsonLines}) {
        if (parser.isSet(*option) && !prints) {
            return onlyFor(*option, QStringLiteral("ports, status and watch"));
        }
    }
    return std::nullopt;
}

std::variant<Format, UsageError> readFormat(const QCommandLineParser &parser,
                                            const CommandOptions &options)
{
    if (parser.isSet(options.json) && parser.isSet(options.jsonLines)) {
        return UsageError{QStringLiteral("Give --json or --json-lines, not both.")};
    }
    return parser.isSet(options.jsonLines) ? Format::JsonLines
           : parser.isSet(options.json)    ? Format::Json
                                           : Format::Text;
}

std::variant<Milliseconds, UsageError> readTimeout(const QCommandLineParser &parser,
                                                   const CommandOptions &options)
{
    if (!parser.isSet(options.timeout)) {
        return DefaultTimeout;
    }
    if (parser.values(options.timeout).size() > 1) {
        return UsageError{QStringLiteral("Give --timeout only once.")};
    }
    const auto parsed = parseDuration(parser.value(options.timeout));
    if (const auto *message = std::get_if<QString>(&parsed)) {
        return UsageError{QStringLiteral("--timeout: ") + *message};
    }
    return std::get<Milliseconds>(parsed);
}

// How the command runs and prints: the options beside the board's, read into `invocation`.
std::optional<UsageError> readCommandOptions(const QCommandLineParser &parser,
                                             const CommandOptions &options, Invocation &invocation)
{
    if (auto error = misplacedOption(parser, options, invocation.command)) {
        return error;
    }
    const auto format = readFormat(parser, options);
    if (const auto *error = std::get_if<UsageError>(&format)) {
        return *error;
    }
    invocation.format = std::get<Format>(format);
    invocation.probe = parser.isSet(options.probe);
    invocation.reconnect = parser.isSet(options.reconnect);
    const auto timeout = readTimeout(parser, options);
    if (const auto *error = std::get_if<UsageError>(&timeout)) {
        return *error;
    }
    invocation.timeout = std::get<Milliseconds>(timeout);
    return std::nullopt;
}

} // namespace

void showHelpWithQtOptions(const QString &program)
{
    QCommandLineParser parser;
    describeTo(parser, CommandOptions());
    // Only the parser knows the text with Qt's options; it prints it and ends the program.
    parser.process(QStringList{program, QStringLiteral("--help-all")});
    std::abort(); // not reached
}

Parsed parseInvocation(const QStringList &arguments)
{
    // Before the parser, which would call it an unknown option: a password there shows in the
    // process list.
    if (const QString problem = passwordOptionProblem(arguments); !problem.isEmpty()) {
        return UsageError{asSentences(problem)};
    }
    QCommandLineParser parser;
    const CommandOptions options;
    describeTo(parser, options);
    if (!parser.parse(arguments)) {
        return parseFailure(arguments, parser, options);
    }
    if (std::optional<Parsed> shown = shownInstead(parser)) {
        return *shown;
    }

    QStringList words = parser.positionalArguments();
    if (words.isEmpty()) {
        return UsageError{QStringLiteral("No command given.")};
    }
    const QString name = words.takeFirst();
    const auto command = commandNamed(name);
    if (const auto *error = std::get_if<UsageError>(&command)) {
        return *error;
    }
    Invocation invocation;
    invocation.command = std::get<Command>(command);
    // In the order the problems are told: the options, the board, the command's own words.
    if (auto error = readCommandOptions(parser, options, invocation)) {
        return *error;
    }
    if (auto error = readBoardTarget(parser, options, name, invocation)) {
        return *error;
    }
    if (auto error = readCommandArguments(name, words, invocation)) {
        return *error;
    }
    return invocation;
}

} // namespace varnok::ctl
