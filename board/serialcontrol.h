#pragma once

#include "error.h"

#include <QString>
#include <QStringView>

namespace varnok {

// Codes of the port's notifications, as `CommEvent` gives them. The panel acts on
// comEvReceive only; the others are kept so every code has its name.
namespace CommEvents {
inline constexpr qint16 comEvSend = 1;
inline constexpr qint16 comEvReceive = 2;
inline constexpr qint16 comEvCTS = 3;
inline constexpr qint16 comEvDSR = 4;
inline constexpr qint16 comEvCD = 5;
inline constexpr qint16 comEvRing = 6;
inline constexpr qint16 comEvEOF = 7;
inline constexpr qint16 comEventBreak = 1001;
inline constexpr qint16 comEventFrame = 1004;
inline constexpr qint16 comEventOverrun = 1006;
inline constexpr qint16 comEventRxOver = 1008;
inline constexpr qint16 comEventRxParity = 1009;
inline constexpr qint16 comEventTxFull = 1010;
inline constexpr qint16 comEventDCB = 1011;
} // namespace CommEvents

// What the panel's actions need of a serial port. The real one is MSComm (QSerialPort); tests
// use a fake one to drive the actions without a device.
class SerialControl
{
public:
    virtual ~SerialControl() = default;

    virtual Failure setCommPort(qint16 number) = 0;
    virtual qint16 CommPort() const = 0;
    virtual Failure setPortOpen(bool open) = 0;
    virtual bool PortOpen() const = 0;
    // Queues the text for sending after everything written before it; one byte per character.
    virtual Failure setOutput(QStringView text) = 0;
    // Every character received and not read yet, oldest first, one character per byte.
    virtual QString Input() = 0;
    virtual qint16 CommEvent() const = 0;
    // Whether the port tells the relays' states itself (a board behind a bridge that publishes
    // them): the relay lamps then show those, not what was sent.
    virtual bool reportsRelays() const { return false; }
};

} // namespace varnok
