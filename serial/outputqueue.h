#pragma once

#include <QSerialPort>

#include <chrono>

namespace varnok {

// The system's side of an open port's output: what the terminal layer holds that has not gone
// out yet, and the wait for the line to send it.

// Bytes written to the device that the system has not sent yet (TIOCOUTQ), 0 where it does not
// tell.
qint64 systemOutputQueued(const QSerialPort &port);

// Waits until the device takes more bytes, at most `timeout`.
void waitUntilWritable(const QSerialPort &port, std::chrono::milliseconds timeout);

// Waits until the system has sent everything written, the last character out of the
// transmitter included (tcdrain). 0, or the errno of the failure.
int waitUntilSent(const QSerialPort &port);

} // namespace varnok
