#pragma once

#include "error.h"
#include "portlock.h"
#include "portmap.h"
#include "serialcontrol.h"

#include <QObject>
#include <QSerialPort>

#include <memory>

namespace varnok {

// The panel's serial port: a QSerialPort with the board's fixed line settings behind the
// members the panel's actions use.
//
// Two things differ from a plain QSerialPort. Each write is pushed to the operating system at
// once, because the pauses between a command's characters run on this thread and would otherwise
// hold the characters back until the command is over. And when the device goes away while open
// (a USB adapter pulled) the port is closed at the first error and `lost` is raised once, queued
// so that it never lands inside a running handler; Qt would otherwise report the error endlessly.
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

    explicit MSComm(QObject *parent = nullptr);
    ~MSComm() override;

    void setPortMap(PortMap map);
    // Where other programs' lock files are looked for; defaultLockDirectories() unless set.
    void setLockDirectories(QStringList directories);

    Failure setCommPort(qint16 number) override;
    qint16 CommPort() const override { return m_commPort; }
    Failure setPortOpen(bool open) override;
    bool PortOpen() const override { return m_port.isOpen(); }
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
    Error alreadyOpen() const;
    Error openError(const QString &path) const;
    Failure obstacleBeforeOpening(const QString &path);
    Error lockError(const LockFinding &lock, const QString &path) const;
    Error lostError() const;
    void loseDevice();
    QString describe(const QString &path) const;
    void release();

    // A child, so the settings asked of it can be read back from outside.
    QSerialPort m_port;
    PortMap m_map;
    QStringList m_lockDirectories;
    QString m_device;
    // How the user named the port ("Port 2", or a path as typed); shown before the device.
    QString m_name;
    std::unique_ptr<QObject> m_keepAlive;
    qint16 m_commPort = 1;
    qint16 m_commEvent = 0;
    bool m_toldUnlocked = false;
};

} // namespace varnok
