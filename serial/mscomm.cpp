#include "mscomm.h"

#include "localline.h"
#include "outputqueue.h"
#include "portaccess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace varnok {

namespace {

// The time `bytes` characters take on the line: ten bits each (start, eight data, stop).
std::chrono::milliseconds lineTime(qint64 bytes)
{
    constexpr qint64 BitsPerCharacter = 10;
    return std::chrono::milliseconds((bytes * BitsPerCharacter * 1000 + MSComm::BaudRate - 1) /
                                     MSComm::BaudRate);
}

// How often a drain looks again: a few characters' time, so a line that moves is followed
// closely and one that wakes no waiter is still seen to move.
constexpr std::chrono::milliseconds DrainStep{10};

QString seconds(std::chrono::milliseconds time)
{
    return QString::number(double(time.count()) / 1000, 'f', 1);
}

QString bytesCount(qint64 count)
{
    return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(count);
}

} // namespace

QString missingMessage(const QString &port)
{
    return QStringLiteral("%1 could not be opened: the device does not exist. Is the cable or "
                          "adapter plugged in?")
        .arg(port);
}

QString deniedMessage(const QString &port)
{
    return QStringLiteral("%1 could not be opened: permission denied. On Linux, add your user "
                          "to the 'dialout' group and log in again.")
        .arg(port);
}

MSComm::MSComm(QObject *parent)
    : QObject(parent)
    , m_port(this)
    , m_map(systemPortMap())
    , m_lockDirectories(defaultLockDirectories())
{
    m_port.setBaudRate(BaudRate);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.setReadBufferSize(ReceiveBufferSize);

    connect(&m_port, &QSerialPort::readyRead, this, &MSComm::notifyReceived);
    connect(&m_port, &QSerialPort::errorOccurred, this, &MSComm::handleError);
}

MSComm::~MSComm()
{
    // What was written goes out before the settings are put back; nobody is left to be told
    // if it cannot.
    if (isOpen() && m_output == Output::Written) {
        drain();
    }
    // The port goes before whatever its device depends on.
    release();
}

void MSComm::setPortMap(PortMap map)
{
    m_map = std::move(map);
}

void MSComm::setLockDirectories(QStringList directories)
{
    m_lockDirectories = std::move(directories);
}

Failure MSComm::setCommPort(qint16 number)
{
    if (isOpen()) {
        return Error{ErrorNumber::PortAlreadyOpen,
                     QStringLiteral("%1 is open: close it before choosing another port.")
                         .arg(describe(m_device))};
    }
    // Which numbers name a port is decided at opening, since devices come and go meanwhile.
    m_commPort = number;
    return {};
}

Failure MSComm::setPortOpen(bool open)
{
    if (!open) {
        if (isOpen() && m_output == Output::Written) {
            if (Failure failure = drain()) {
                // A device that went away meanwhile is closed already, and told as a loss.
                if (isOpen()) {
                    failure->message += QStringLiteral(" The port stays open; closing it again "
                                                       "drops them.");
                }
                return failure;
            }
        }
        release();
        return {};
    }
    if (isOpen()) {
        return alreadyOpen();
    }

    auto resolved = m_map(m_commPort);
    if (auto *error = std::get_if<Error>(&resolved)) {
        return *error;
    }
    PortDevice &device = std::get<PortDevice>(resolved);
    return openResolved(device, QStringLiteral("Port %1").arg(m_commPort));
}

Failure MSComm::openDevice(const QString &path)
{
    if (isOpen()) {
        return alreadyOpen();
    }
    PortDevice device{path, nullptr};
    return openResolved(device, path);
}

Error MSComm::alreadyOpen() const
{
    return {ErrorNumber::PortAlreadyOpen,
            QStringLiteral("%1 is open already.").arg(describe(m_device))};
}

Failure MSComm::openResolved(PortDevice &device, const QString &name)
{
    if (device.line) {
        return openLine(device, name);
    }
    // A stable name such as /dev/serial/by-id/... is shown with the device it stands for.
    const QString target = resolvedDevice(device.path);
    const QString path = target.isEmpty() ? device.path : target;
    m_name = name == path ? QString() : name;
    m_port.setPortName(path);
    m_commEvent = 0;
    if (Failure obstacle = obstacleBeforeOpening(path, describe(path), m_lockDirectories)) {
        return obstacle;
    }
    if (!m_port.open(QIODevice::ReadWrite)) {
        const Error error = openError(path);
        m_port.clearError();
        return error;
    }
    const QString unseen = afterOpening(path, m_lockDirectories);
    m_device = path;
    // A link that appeared while the device was being opened leads somewhere only now.
    if (target.isEmpty()) {
        const QString opened = resolvedDevice(device.path);
        if (!opened.isEmpty()) {
            m_device = opened;
            m_name = name == opened ? QString() : name;
        }
    }
    m_keepAlive = std::move(device.keepAlive);
    if (!m_toldUnlocked && !unseen.isEmpty()) {
        m_toldUnlocked = true;
        emit unlocked(QStringLiteral("%1 is open without a lock file that other programs "
                                     "see, as %2: another program may open it as well.")
                          .arg(describe(m_device), unseen));
    }
    return {};
}

// A line inside the program: nobody else can hold it and it cannot go away while open.
Failure MSComm::openLine(PortDevice &device, const QString &name)
{
    m_commEvent = 0;
    if (!device.line->open(QIODevice::ReadWrite)) {
        return Error{ErrorNumber::OpenFailed,
                     QStringLiteral("%1 could not be opened.").arg(name)};
    }
    m_line = device.line;
    connect(m_line, &QIODevice::readyRead, this, &MSComm::notifyReceived);
    m_device = device.path;
    m_name = name;
    m_keepAlive = std::move(device.keepAlive);
    return {};
}

bool MSComm::isOpen() const
{
    return m_line ? m_line->isOpen() : m_port.isOpen();
}

qint64 MSComm::portBuffered() const
{
    return m_line ? 0 : m_port.bytesToWrite();
}

Failure MSComm::setOutput(QStringView text)
{
    if (!isOpen()) {
        return Error{ErrorNumber::PortNotOpen, QStringLiteral("The port is not open.")};
    }
    const QByteArray bytes = text.toLatin1();
    for (const char byte : bytes) {
        if (Failure failure = writeOne(byte)) {
            return failure;
        }
        if (m_output == Output::Drained) {
            m_output = Output::Written;
        }
    }
    return {};
}

// One byte, a write of its own. While the system takes nothing (its queue for the line at the
// transmit buffer's size, or the line held) it waits up to the write wait, with the bound
// starting again whenever the line moves, and tries again: never two bytes in one write.
Failure MSComm::writeOne(char byte)
{
    const QString path = m_device;
    QDeadlineTimer quiet(m_writeWait);
    // What the system holds is asked only when the most it can hold reaches the buffer's size.
    bool asked = m_queuedAtMost >= TransmitBufferSize;
    qint64 queued = asked ? systemQueued() : m_queuedAtMost;
    for (;;) {
        const bool full = queued >= TransmitBufferSize;
        if (!full) {
            int code = 0;
            switch (m_line ? m_line->writeByte(byte) : writeByte(m_port, byte, code)) {
            case ByteHandedOn::Taken:
                ++m_queuedAtMost;
                return {};
            case ByteHandedOn::Failed:
                return writeFailed(path, code);
            case ByteHandedOn::Refused:
                break;
            }
        }
        if (quiet.hasExpired()) {
            const QString port = describe(path);
            const QString why =
                m_writeWait.count() > 0
                    ? QStringLiteral("the line took none for %1 s").arg(seconds(m_writeWait))
                    : QStringLiteral("the system takes none now");
            return Error{ErrorNumber::TransmitBufferFull,
                         full ? QStringLiteral("%1 is not taking characters: its transmit buffer "
                                               "of %2 bytes is full, and %3.")
                                    .arg(port)
                                    .arg(TransmitBufferSize)
                                    .arg(why)
                              : QStringLiteral("%1 is not taking characters: %2.").arg(port, why)};
        }
        const auto step =
            std::min(DrainStep, std::chrono::ceil<std::chrono::milliseconds>(
                                    std::chrono::nanoseconds(quiet.remainingTimeNSecs())));
        if (!std::exchange(asked, true)) {
            queued = systemQueued(); // whether the line moves is told from the system's count
        }
        if (full || m_line) {
            std::this_thread::sleep_for(step);
        } else {
            waitUntilWritable(m_port, step);
        }
        const qint64 now = systemQueued();
        if (now < queued) {
            quiet.setRemainingTime(m_writeWait);
        }
        queued = now;
    }
}

// A write the system refused with an error: a device gone from under it is lost as from under a
// read.
Error MSComm::writeFailed(const QString &path, int code)
{
    if (code == EIO || code == ENXIO || code == ENODEV || code == EBADF ||
        !QFileInfo::exists(path)) {
        loseDevice();
        return lostWhileSending(path);
    }
    return {ErrorNumber::WriteFailed,
            QStringLiteral("Writing to %1 failed: %2.")
                .arg(describe(path), code ? qt_error_string(code) : m_port.errorString())};
}

Failure MSComm::drain()
{
    if (!isOpen()) {
        return Error{ErrorNumber::PortNotOpen, QStringLiteral("The port is not open.")};
    }
    const QString path = m_device;
    QElapsedTimer waited;
    waited.start();
    qint64 left = unsent();
    const QDeadlineTimer end(2 * lineTime(left) + StallBound);
    QDeadlineTimer quiet(StallBound);
    while (left > 0) {
        if (portBuffered() > 0) {
            m_port.flush(); // hands over what the system takes now
            if (Failure failure = handedOn(path, true)) {
                if (isOpen()) {
                    m_output = Output::Refused;
                }
                return failure;
            }
        }
        const qint64 now = unsent();
        if (now < left) {
            quiet.setRemainingTime(StallBound);
        }
        left = now;
        if (left == 0) {
            break;
        }
        if (quiet.hasExpired() || end.hasExpired()) {
            m_output = Output::Refused;
            return notSent(path, left, quiet.hasExpired()
                                           ? QStringLiteral("the line took none for %1 s")
                                                 .arg(seconds(StallBound))
                                           : QStringLiteral("the line is taking them too slowly: "
                                                            "they did not go out within %1 s")
                                                 .arg(seconds(std::chrono::milliseconds(
                                                     waited.elapsed()))));
        }
        const auto step = std::min({DrainStep, std::chrono::milliseconds(quiet.remainingTime()),
                                    std::chrono::milliseconds(end.remainingTime())});
        if (portBuffered() > 0) {
            waitUntilWritable(m_port, step);
        } else {
            std::this_thread::sleep_for(step); // only the system's queue is left
        }
    }
    return waitForTransmitter();
}

Failure MSComm::waitForTransmitter()
{
    if (!isOpen()) {
        return Error{ErrorNumber::PortNotOpen, QStringLiteral("The port is not open.")};
    }
    const QString path = m_device;
    if (m_line) {
        m_line->waitUntilSent();
        m_output = Output::Drained;
        return {};
    }
    if (const int code = waitUntilSent(m_port)) {
        if (code == EIO || code == ENXIO || code == ENODEV || !QFileInfo::exists(path)) {
            loseDevice();
            return lostWhileSending(path);
        }
        m_output = Output::Refused;
        return Error{ErrorNumber::WriteFailed,
                     QStringLiteral("Waiting for %1 to send what was written failed: %2.")
                         .arg(describe(path), qt_error_string(code))};
    }
    m_output = Output::Drained;
    return {};
}

Error MSComm::notSent(const QString &path, qint64 waiting, const QString &why) const
{
    const qint64 taken = systemQueued();
    return {ErrorNumber::TransmitBufferFull,
            QStringLiteral("%1 is not taking characters: %2 waited to go out, the system had "
                           "taken %3 of them, and %4.")
                .arg(describe(path), bytesCount(waiting))
                .arg(taken)
                .arg(why)};
}

// What became of bytes just handed to the port (`whole`: it took them all). A device gone
// from under a write is lost as it is from under a read: closed, and told once.
Failure MSComm::handedOn(const QString &path, bool whole)
{
    if (!isOpen()) {
        return lostWhileSending(path);
    }
    if (whole && m_port.error() != QSerialPort::WriteError) {
        return {};
    }
    if (deviceVanished(m_port, path)) {
        loseDevice();
        return lostWhileSending(path);
    }
    const Error error{
        ErrorNumber::WriteFailed,
        QStringLiteral("Writing to %1 failed: %2.").arg(describe(path), m_port.errorString())};
    m_port.clearError();
    return error;
}

Error MSComm::lostWhileSending(const QString &path) const
{
    return {ErrorNumber::DeviceLost,
            QStringLiteral("%1 went away while sending.").arg(describe(path))};
}

qint64 MSComm::unsent() const
{
    return portBuffered() + systemQueued();
}

qint64 MSComm::systemQueued() const
{
    m_queuedAtMost = m_line ? m_line->queued() : systemOutputQueued(m_port);
    return m_queuedAtMost;
}

QString MSComm::Input()
{
    return QString::fromLatin1(readReceived());
}

QByteArray MSComm::readReceived()
{
    return m_line ? m_line->readAll() : m_port.readAll();
}

QString MSComm::device() const
{
    return m_device;
}

QString MSComm::description() const
{
    return isOpen() ? describe(m_device) : QString();
}

void MSComm::discardInput()
{
    if (m_line) {
        m_line->discardInput();
    } else if (isOpen()) {
        m_port.clear(QSerialPort::Input);
    }
}

void MSComm::notifyReceived()
{
    m_commEvent = CommEvents::comEvReceive;
    emit OnComm();
}

void MSComm::handleError(QSerialPort::SerialPortError error)
{
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) ||
        !isOpen()) {
        return;
    }
    // A far end that stops reading fills the line: the system refuses the write for now and Qt
    // keeps the characters until the line takes them. The device is still there.
    if (failedWith(m_port, EAGAIN) && m_port.bytesToWrite() > 0) {
        m_port.clearError();
        return;
    }
    loseDevice();
}

void MSComm::loseDevice()
{
    const Error lostError = this->lostError();
    release();
    QMetaObject::invokeMethod(
        this, [this, lostError] { emit lost(lostError); }, Qt::QueuedConnection);
}

Error MSComm::lostError() const
{
    if (deviceVanished(m_port, m_device)) {
        return {ErrorNumber::DeviceLost,
                QStringLiteral("%1 went away; the port was closed.").arg(describe(m_device))};
    }
    return {ErrorNumber::DeviceLost, QStringLiteral("%1 stopped working and was closed: %2.")
                                         .arg(describe(m_device), m_port.errorString())};
}

Error MSComm::openError(const QString &path) const
{
    const QString port = describe(path);
    if (std::optional<Error> refusal = openingRefusal(m_port, path, port)) {
        return *refusal;
    }
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return {ErrorNumber::DeviceMissing, missingMessage(port)};
    case QSerialPort::PermissionError:
        // Qt gives this one error for several failures; its message says which step failed.
        if (failedWith(m_port, EACCES) || failedWith(m_port, EPERM)) {
            return {ErrorNumber::PermissionDenied, deniedMessage(port)};
        }
        if (heldByAnother(m_port)) {
            return {ErrorNumber::PortInUse,
                    QStringLiteral("%1 is in use by another program.").arg(port)};
        }
        break;
    case QSerialPort::UnsupportedOperationError:
        return {ErrorNumber::SettingsRefused,
                QStringLiteral("%1 does not take the line settings 9600 bit/s, 8 data bits, no "
                               "parity, 1 stop bit: %2.")
                    .arg(port, m_port.errorString())};
    default:
        break;
    }
    return {ErrorNumber::OpenFailed,
            QStringLiteral("%1 could not be opened: %2.").arg(port, m_port.errorString())};
}

QString MSComm::describe(const QString &path) const
{
    return m_name.isEmpty() ? path : QStringLiteral("%1 (%2)").arg(m_name, path);
}

void MSComm::release()
{
    if (m_line) {
        disconnect(m_line, nullptr, this, nullptr);
        m_line->close();
        m_line = nullptr;
    } else if (m_port.isOpen()) {
        m_port.close();
    }
    m_port.clearError();
    m_device.clear();
    m_keepAlive.reset();
    m_output = Output::Drained;
    m_queuedAtMost = TransmitBufferSize;
}

bool isHeldByBridge(const Error &error)
{
    // As lockError() names a holder whose program is known.
    return error.number == ErrorNumber::PortInUse &&
           error.message.contains(QStringLiteral(": varnok-mqtt, process "));
}

} // namespace varnok
