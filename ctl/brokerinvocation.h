#pragma once

#include "invocation.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

class QCommandLineParser;

namespace varnok::ctl {

// The options that reach a board through the broker: the shared connection options (the
// bridge's words), --board and --config.
QList<QCommandLineOption> brokerCommandOptions();

// The broker and board the parsed command line and its config file name, or nothing when they
// name none (a local port); a usage problem when they are not right for `command`, whose word
// is `name`.
std::variant<std::optional<BrokerTarget>, QString>
readBrokerTarget(const QCommandLineParser &parser, Command command,
                 const QString &name);

} // namespace varnok::ctl
