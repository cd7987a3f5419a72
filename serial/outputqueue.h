#pragma once

#include <QtGlobal>

#include <chrono>

namespace varnok {

// The system's side of a serial device's output, on its descriptor: what the terminal layer
// holds that has not gone out yet, and the wait for the line to send it.

// Bytes written to the device that the system has not sent yet (TIOCOUTQ), 0 where it does not
// tell.
qint64 systemOutputQueued(qintptr descriptor);

// Waits until the device takes more bytes, at most `timeout`.
void waitUntilWritable(qintptr descriptor, std::chrono::milliseconds timeout);

// Waits until the system has sent everything written, the last character out of the
// transmitter included (tcdrain). 0, or the errno of the failure.
int waitUntilSent(qintptr descriptor);

} // namespace varnok
