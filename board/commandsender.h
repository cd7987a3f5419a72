#pragma once

#include "error.h"
#include "protocol.h"
#include "serialcontrol.h"

#include <cstddef>
#include <functional>

namespace varnok {

// What runs between two characters of a command. The board's own pause is commandPause();
// tests put a recorder in its place to see where the pauses fall.
using Pause = std::function<void()>;

// The pause the board needs: a count to PauseCount on the sender's thread.
void commandPause();

// Sends the command for output `outputIndex` (0 to 3): each of its four characters is a write of
// its own, with `pause` after each but the last. Stops at the first write that fails, so a
// failure leaves the rest of the command unsent; a port that takes nothing gets its error 303
// told with how many of the command's bytes the system took and how many waited.
Failure sendOutputCommand(SerialControl &port, int outputIndex, OutputAction action,
                          const Pause &pause = commandPause);

// The same, from the command's character `taken` on (0 to 4), for a sender that goes on with a
// command once the line takes characters again: `taken` counts the characters the port has
// taken so far, and the pause after the last of them has run.
Failure sendOutputCommandFrom(SerialControl &port, int outputIndex, OutputAction action,
                              std::size_t &taken, const Pause &pause = commandPause);

} // namespace varnok
