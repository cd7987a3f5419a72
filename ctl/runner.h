#pragma once

#include "invocation.h"

namespace varnok::ctl {

// Carries out a checked command line and returns the exit status. Commands that wait (pulse,
// status, watch) run the application's event loop; a quit signal ends them as each decides.
int runCommand(const Invocation &invocation);

class Task;
// Runs `task` in the application's event loop, a quit signal handed to it, until it ends;
// returns its exit status.
int runTask(Task &task);

} // namespace varnok::ctl
