#pragma once

#include "error.h"
#include "portlock.h"
#include "portmap.h"
#include "serialcontrol.h"

#include <QObject>
#include <QSerialPort>

#include <chrono>
#include <memory>

namespace varnok {

// The panel's serial port: a QSerialPort with the board's fixed line settings behind the
// members the panel's actions use.
//
// Three things differ from a plain QSerialPort. Each character is its own write to the
// system, at once and never joined with another, because the board needs them apart with the
// pauses between them: a refused character is not kept to go out with the next ones. When the
// system takes nothing, a write fails at once (the panel's answer: the window is not held) or
// waits for the line up to the write wait (the tools'). When the device goes away while open (a
// USB adapter pulled) the port is closed at the first error and `lost` is raised once, queued so
// that it never lands inside a running handler; Qt would otherwise report the error endlessly.
// And a port is closed, and the device's earlier settings put back, only once the line has taken
// what was written (drain()): a new speed set while the last characters are on the wire garbles
// them. A line that takes nothing makes closing fail with error 303 and the port stays open;
// closing it again closes at once and drops the rest.
// Before a device is opened, other programs' lock files are read (see portlock.h).
//
// Messages say what happened and name the device; each program adds its own advice.
class MSComm : public QObject, public SerialControl
{
    Q_OBJECT

public:
    static constexpr qint32 BaudRate = 9600;
    static constexpr qint64 ReceiveBufferSize = 1024;
    static constexpr qint64 TransmitBufferSize = 512;
    // How long the line may take no character before a drain gives up. At 9600 bit/s a character
    // leaves every 1.04 ms and a USB adapter holds bytes back at most 255 ms (its latency timer),
    // so a line silent for this long has stopped. It is also the longest a window waits when it
    // closes the port on such a line.
    static constexpr std::chrono::milliseconds StallBound{500};

    explicit MSComm(QObject *parent = nullptr);
    ~MSComm() override;

    void setPortMap(PortMap map);
    // How long a write waits while the system takes no character: none at first (the write
    // fails at once with error 303), at most StallBound. The wait starts again whenever the
    // line moves.
    void setWriteWait(std::chrono::milliseconds wait) { m_writeWait = wait; }
    // Where other programs' lock files are looked for; defaultLockDirectories() unless set.
    void setLockDirectories(QStringList directories);

    Failure setCommPort(qint16 number) override;
    qint16 CommPort() const override { return m_commPort; }
    Failure setPortOpen(bool open) override;
    bool PortOpen() const override { return isOpen(); }
    Failure setOutput(QStringView text) override;
    QString Input() override;
    qint16 CommEvent() const override { return m_commEvent; }

    // Opens a device named by its path rather than by a port number: the user's explicit
    // choice in the command-line tools. Messages name the path as given.
    Failure openDevice(const QString &path);

    // The device the open port is on; empty while closed.
    QString device() const;
    // How messages name the open port: "Port 2 (/dev/ttyUSB0)", or the path as given with the
    // device it leads to; empty while closed.
    QString description() const;

    // Drops whatever was received and not read yet, here and in the system's buffer: lines a
    // board sent before the port was opened are old news.
    void discardInput();

    // Waits until everything written has left: handed from the port's buffer to the system,
    // and sent from the system's queue onto the line, its last character included (tcdrain).
    // It waits while the line takes characters, up to twice the time they need at 9600 bit/s,
    // and gives up with error 303, saying how many bytes waited and how many of them the
    // system had taken, when the line takes none for StallBound. Nothing is read meanwhile.
    Failure drain();

    // For the tools, which read bytes rather than the control's text: everything received and
    // not read yet, as it came.
    QByteArray readReceived();
    // Bytes written that have not left yet: held by the system for the line (TIOCOUTQ, where
    // the system tells), or by the port on a system that takes one write at a time.
    qint64 unsent() const;
    // Waits until the system has sent its last character (tcdrain); for a caller that saw
    // unsent() reach 0 and counts a command sent only once it has left.
    Failure waitForTransmitter();

signals:
    void OnComm();
    void lost(const varnok::Error &error);
    // The port was opened, but no lock directory takes a lock file (missing, read-only), so
    // other programs do not see that it is in use. Raised at the first such opening only.
    void unlocked(const QString &message);

private:
    void notifyReceived();
    void handleError(QSerialPort::SerialPortError error);
    Failure openResolved(PortDevice &device, const QString &name);
    Failure openLine(PortDevice &device, const QString &name);
    bool isOpen() const;
    // What Qt's port holds that it has not handed to the system; none on a line in the program.
    qint64 portBuffered() const;
    Error alreadyOpen() const;
    Error openError(const QString &path) const;
    Error lostError() const;
    Failure handedOn(const QString &path, bool whole);
    Error lostWhileSending(const QString &path) const;
    Failure writeOne(char byte);
    Error writeFailed(const QString &path, int code);
    Error notSent(const QString &path, qint64 waiting, const QString &why) const;
    // What the system holds for the line now (systemOutputQueued), kept as the bound below.
    qint64 systemQueued() const;
    void loseDevice();
    QString describe(const QString &path) const;
    void release();

    // A child, so the settings asked of it can be read back from outside.
    QSerialPort m_port;
    // The end of a line inside the program that the port is open on instead (PortDevice::line).
    LineEnd *m_line = nullptr;
    PortMap m_map;
    QStringList m_lockDirectories;
    QString m_device;
    // How the user named the port ("Port 2", or a path as typed); shown before the device.
    QString m_name;
    std::unique_ptr<QObject> m_keepAlive;
    qint16 m_commPort = 1;
    qint16 m_commEvent = 0;
    std::chrono::milliseconds m_writeWait{0};
    // Whether closing waits for the line: only after a write, and not again after a drain that
    // gave up (its failure was told).
    enum class Output
    {
        Drained,
        Written,
        Refused,
    };
    Output m_output = Output::Drained;
    // The most the system can hold for the line: its count when last asked and every byte
    // written since, as only bytes leave meanwhile (the device is open for this program alone).
    // Unknown, so asked at the next write, until asked on this opening.
    mutable qint64 m_queuedAtMost = TransmitBufferSize;
    bool m_toldUnlocked = false;
};

// Whether `error` says the port is held by the bridge, varnok-mqtt: its board is reached
// through the broker the bridge serves it on, not on the port.
bool isHeldByBridge(const Error &error);

} // namespace varnok
