#pragma once

#include "invocation.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace varnok::ctl {

// The command the first word names.
std::variant<Command, UsageError> commandNamed(const QString &name);

// A relay's number, 1 to 4, or why the word is none.
std::variant<int, QString> parseRelay(const QString &text);

// The words after the command's own, `name`: the relays of on and off, the relay and duration
// of pulse, none for the others; read into `invocation`.
std::optional<UsageError> readCommandArguments(const QString &name, const QStringList &words,
                                               Invocation &invocation);

} // namespace varnok::ctl
