#pragma once

#include "commandoptions.h"
#include "invocation.h"

#include <QString>

#include <optional>

class QCommandLineParser;

namespace varnok::ctl {

// Where the board of `invocation.command` (whose word is `name`) is: through the broker, or on a
// local port; read into `invocation`, whose `probe` is already read. The problem when the
// options name none, or both, or a place the command does not take.
std::optional<UsageError> readBoardTarget(const QCommandLineParser &parser,
                                          const CommandOptions &options, const QString &name,
                                          Invocation &invocation);

} // namespace varnok::ctl
