#include "outputqueue.h"

#include <windows.h>

namespace varnok {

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
void waitUntilWritable(const QSerialPort &port, std::chrono::milliseconds timeout)
{
    const_cast<QSerialPort &>(port).waitForBytesWritten(int(timeout.count()));
}

int waitUntilSent(const QSerialPort &port)
{
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(port.handle()))) {
        return int(::GetLastError());
    }
    return 0;
}

} // namespace varnok
