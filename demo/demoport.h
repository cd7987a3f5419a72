#pragma once

#include "portmap.h"

namespace varnok {

inline constexpr qint16 DemoPortNumber = 0;

// Port 0 opens a demo board made for the occasion: a simulated board on the far side of a new
// pseudo-terminal, living as long as the port stays open. Every other number goes to `others`.
// Windows has no pseudo-terminals: there the board is on a line inside the program
// (LineDemoBoard).
PortMap withDemoBoard(PortMap others);

} // namespace varnok
