#pragma once

#include "error.h"

#include <QString>

#include <variant>

namespace varnok {

// Reads the port field: surrounding blanks are ignored, then an optional sign and decimal
// digits, however many; the value must fit in -32768 to 32767.
std::variant<qint16, Error> toPortNumber(const QString &text);

// The text as it may be quoted in a message: control characters escaped, long text cut short.
QString quotedForMessage(const QString &text);

} // namespace varnok
