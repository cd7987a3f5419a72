#include "outputqueue.h"

#include <windows.h>

namespace varnok {

// Qt has one write in flight at a time and would start it only from the event loop, which the
// pause between characters does not run: the byte is handed to the system at once, and its
// write is waited for up to a few characters' time, so that the next character is a write of
// its own. Qt's buffer holds at most this one byte.
ByteHandedOn writeByte(QSerialPort &port, char byte, int &error)
{
    constexpr int CharactersTime = 50; // ms; a USB adapter's own latency included
    error = 0;
    if (port.bytesToWrite() > 0 && !port.waitForBytesWritten(0) && port.bytesToWrite() > 0) {
        return ByteHandedOn::Refused;
    }
    if (port.write(&byte, 1) != 1) {
        return ByteHandedOn::Failed;
    }
    port.flush();
    port.waitForBytesWritten(CharactersTime);
    return ByteHandedOn::Taken;
}

// What the driver holds of completed writes (the transmit queue of ClearCommError).
qint64 systemOutputQueued(const QSerialPort &port)
{
    COMSTAT status = {};
    if (::ClearCommError(reinterpret_cast<HANDLE>(port.handle()), nullptr, &status)) {
        return status.cbOutQue;
    }
    return 0;
}

// Qt has one write at a time in flight on Windows and learns of its end from the completion
// port, through the event loop; waiting for it here takes that news and starts the next write.
void waitUntilWritable(QSerialPort &port, std::chrono::milliseconds timeout)
{
    port.waitForBytesWritten(int(timeout.count()));
}

int waitUntilSent(const QSerialPort &port)
{
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(port.handle()))) {
        return int(::GetLastError());
    }
    return 0;
}

} // namespace varnok
