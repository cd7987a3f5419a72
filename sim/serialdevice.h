#pragma once

#include <QString>

#include <optional>

#include <termios.h>

namespace varnok {

// An existing serial device, such as the far end of a null-modem cable, set up as the board's
// line: raw 9600 bit/s, 8 data bits, no parity, 1 stop bit, no flow control. The descriptor is
// non-blocking. Closing it puts back the settings it had when opened.
class SerialDevice
{
public:
    // nullopt, with a message naming the device and the reason in `errorMessage` if given.
    static std::optional<SerialDevice> open(const QString &path, QString *errorMessage);

    SerialDevice(SerialDevice &&other) noexcept;
    SerialDevice &operator=(SerialDevice &&other) noexcept;
    SerialDevice(const SerialDevice &) = delete;
    SerialDevice &operator=(const SerialDevice &) = delete;
    ~SerialDevice();

    int fd() const { return m_fd; }
    QString path() const { return m_path; }

private:
    SerialDevice(int fd, QString path, const termios &saved);
    void close();

    int m_fd = -1;
    QString m_path;
    termios m_saved{};
};

} // namespace varnok
