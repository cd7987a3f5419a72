#pragma once

#include "error.h"

#include <QString>

#include <variant>

namespace varnok {

class MSComm;

// The port as the user chose it in a tool: a port number as the panel numbers ports, or a
// device path, which only an explicit option gives.
using PortChoice = std::variant<qint16, QString>;

// Opens the chosen port on `port`: a number through the port's own map (MSComm::setPortMap, set
// by the program), a path as it is.
Failure openPortChoice(MSComm &port, const PortChoice &choice);

} // namespace varnok
