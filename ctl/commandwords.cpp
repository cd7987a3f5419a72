#include "commandwords.h"

#include "messagetext.h"
#include "protocol.h"

#include <algorithm>
#include <array>

namespace varnok::ctl {
namespace {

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

std::optional<UsageError> wrongCount(const QString &name, const QStringList &words, qsizetype count,
                                     const QString &form)
{
    if (words.size() == count) {
        return std::nullopt;
    }
    return UsageError{QStringLiteral("The %1 command takes %2.").arg(name, form)};
}

std::optional<UsageError> readRelays(const QString &name, const QStringList &words,
                                     Invocation &invocation)
{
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
    return std::nullopt;
}

std::optional<UsageError> readPulse(const QString &name, const QStringList &words,
                                    Invocation &invocation)
{
    if (auto error = wrongCount(name, words, 2,
                                QStringLiteral("a relay and a duration, as in: pulse 2 500ms"))) {
        return error;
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
    return std::nullopt;
}

} // namespace

std::variant<Command, UsageError> commandNamed(const QString &name)
{
    const auto known = std::find_if(Commands.begin(), Commands.end(),
                                    [&name](const CommandName &c) { return c.name == name; });
    if (known == Commands.end()) {
        return UsageError{QStringLiteral("Unknown command %1: the commands are ports, on, off, "
                                         "pulse, status and watch.")
                              .arg(quotedForMessage(name))};
    }
    return known->command;
}

std::variant<int, QString> parseRelay(const QString &text)
{
    if (text.size() == 1 && text[0] >= u'1' && text[0] <= QChar(u'0' + OutputCount)) {
        return text[0].unicode() - u'0';
    }
    return QStringLiteral("There is no relay %1: the relays are 1 to %2.")
        .arg(quotedForMessage(text))
        .arg(OutputCount);
}

std::optional<UsageError> readCommandArguments(const QString &name, const QStringList &words,
                                               Invocation &invocation)
{
    switch (invocation.command) {
    case Command::Ports:
    case Command::Status:
    case Command::Watch:
        return wrongCount(name, words, 0, QStringLiteral("no arguments"));
    case Command::On:
    case Command::Off:
        return readRelays(name, words, invocation);
    case Command::Pulse:
        return readPulse(name, words, invocation);
    }
    return std::nullopt;
}

} // namespace varnok::ctl
