#pragma once

#include "error.h"
#include "mscomm.h"

#include <QString>

namespace varnok::ctl {

// What this program's user can do about a port error, beside its message; empty when the
// message says it all.
inline QString portAdvice(const Error &error)
{
    if (isHeldByBridge(error)) {
        return QStringLiteral("The bridge serves this board on an MQTT broker: reach it there "
                              "with --broker HOST --board ID.");
    }
    return {};
}

} // namespace varnok::ctl
