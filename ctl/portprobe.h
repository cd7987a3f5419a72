#pragma once

#include "duration.h"
#include "portlisting.h"
#include "quitonsignal.h"

#include <QList>

namespace varnok::ctl {

using varnok::QuitOnSignal;

// Opens every port of `entries` but the demo board, through the serial layer's own opening,
// which refuses a device another program holds; sends nothing; listens on all of them at once
// for up to `timeout`, and records in each entry what it heard. A port that has sent a status
// line is closed at once; the call returns when every port is decided, the time is up, or
// `quitOnSignal` asks to end, with every port closed. The demo board is marked not probed.
// Returns the number of the signal that ended it, or 0.
int probePorts(QList<PortEntry> &entries, Milliseconds timeout, QuitOnSignal &quitOnSignal);

} // namespace varnok::ctl
