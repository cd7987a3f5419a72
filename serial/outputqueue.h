#pragma once

#include <QSerialPort>

#include <chrono>

namespace varnok {

// The system's side of an open port's output: the one-byte write, what the terminal layer holds
// that has not gone out yet, and the wait for the line to send it.

enum class ByteHandedOn
{
    Taken,
    // The system takes nothing now (its buffer for the line is full, or the line is held).
    Refused,
    // The write failed; `error` holds the errno.
    Failed,
};

// Hands `byte` to the system as a write of its own, never joined with another: the board needs
// each character apart, with its pause before the next.
ByteHandedOn writeByte(QSerialPort &port, char byte, int &error);

// Bytes written to the device that the system has not sent yet (TIOCOUTQ), 0 where it does not
// tell.
qint64 systemOutputQueued(const QSerialPort &port);

// Waits until the device takes more bytes, at most `timeout`.
void waitUntilWritable(QSerialPort &port, std::chrono::milliseconds timeout);

// Waits until the system has sent everything written, the last character out of the
// transmitter included (tcdrain). 0, or the errno of the failure.
int waitUntilSent(const QSerialPort &port);

} // namespace varnok
