#pragma once

#include "error.h"

#include <QString>

#include <variant>

namespace varnok {

class MSComm;

// The port as the user chose it in a tool: a port number as the panel numbers ports (0 is the
// demo board), or a device path, which only an explicit option gives.
using PortChoice = std::variant<qint16, QString>;

// Opens the chosen port on `port`: a number through the panel's own port map, a path as it is.
Failure openPortChoice(MSComm &port, const PortChoice &choice);

} // namespace varnok
