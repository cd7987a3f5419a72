#pragma once

#include "error.h"

#include <QString>

#include <variant>

namespace varnok {

// Reads the port field: surrounding blanks are ignored, then an optional sign and decimal
// digits, however many; the value must fit in -32768 to 32767.
std::variant<qint16, Error> toPortNumber(const QString &text);

} // namespace varnok
