#pragma once

#include "error.h"
#include "protocol.h"
#include "serialcontrol.h"

#include <functional>

namespace varnok {

// What runs between two characters of a command. The board's own pause is commandPause();
// tests put a recorder in its place to see where the pauses fall.
using Pause = std::function<void()>;

// The pause the board needs: a count to PauseCount on the sender's thread.
void commandPause();

// Sends the command for output `outputIndex` (0 to 3): each of its four characters is a write of
// its own, with `pause` after each but the last. Stops at the first write that fails, so a
// failure leaves the rest of the command unsent.
Failure sendOutputCommand(SerialControl &port, int outputIndex, OutputAction action,
                          const Pause &pause = commandPause);

} // namespace varnok
