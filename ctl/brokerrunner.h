#pragma once

#include "invocation.h"

namespace varnok::ctl {

// Runs a command through the broker (`invocation.broker` is set); returns the exit status.
int runBrokerCommand(const Invocation &invocation);

} // namespace varnok::ctl
