#pragma once

#include "patience.h"
#include "ptyhelpers.h"
#include "testpty.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// A line that takes no character, made on a test's pseudo-terminal from the test's own
// descriptor on the device before the service or program under test opens it: either a far
// end that stopped reading (the line written full) or output suspended, as flow control does.
// A write to the device is then refused (EAGAIN) until the line is released.
class StuckLine
{
public:
    enum class Kind
    {
        FarEndNotReading,
        OutputSuspended,
    };

    StuckLine(Pty &pty, Kind kind)
        : m_pty(pty)
        , m_kind(kind)
        , m_fd(varnok::testing::openDevice(pty.slavePath()))
    {
        if (m_fd.get() < 0) {
            return;
        }
        if (kind == Kind::OutputSuspended) {
            m_stuck = ::tcflow(m_fd.get(), TCOOFF) == 0 && refusesWrites();
        } else {
            m_stuck = fill() && refusesWrites();
        }
    }

    // Whether the line was made to take nothing: a write to it is refused now.
    bool isStuck() const { return m_stuck; }

    // Lets the line go again, for a program that goes on writing: the far end reads on its own.
    void resume()
    {
        if (m_kind == Kind::OutputSuspended) {
            ::tcflow(m_fd.get(), TCOON);
        }
    }

    // Frees the line and returns what reaches the far end beyond the test's own filling: the
    // bytes that the device let out while it was stuck, or that it still held for it. A marker
    // written after everything else tells where that ends. "failed" if the filling does not
    // come back whole or the marker does not arrive.
    QByteArray release()
    {
        if (m_kind == Kind::OutputSuspended) {
            ::tcflow(m_fd.get(), TCOON);
        }
        QByteArray received;
        bool marked = false;
        const QDeadlineTimer deadline(varnok::testing::Patience);
        while (!(marked && received.endsWith(Marker)) && !deadline.hasExpired()) {
            // Room for the marker comes as the far end reads.
            marked = marked || ::write(m_fd.get(), &Marker, 1) == 1;
            received += m_pty.readFor(std::chrono::milliseconds(10));
        }
        if (!received.endsWith(Marker) || !received.startsWith(QByteArray(m_filled, Filler))) {
            return "failed";
        }
        return received.sliced(m_filled).chopped(1);
    }

private:
    // A raw line discipline holds this much unread (N_TTY_BUF_SIZE less one); the terminal's
    // buffer in front of it fills once it is full.
    static constexpr int LineDisciplineHolds = 4095;
    static constexpr char Filler = 'f';
    static constexpr char Marker = '#';

    bool refusesWrites() const
    {
        pollfd watched{m_fd.get(), POLLOUT, 0};
        return ::poll(&watched, 1, 0) == 0;
    }

    void writeUntilRefused()
    {
        const QByteArray chunk(4096, Filler);
        for (;;) {
            const ssize_t written = ::write(m_fd.get(), chunk.constData(), chunk.size());
            if (written > 0) {
                m_filled += written;
            } else if (written == 0 || errno != EINTR) {
                return;
            }
        }
    }

    // The system moves what the device wrote into the far end's line discipline on its own
    // time, and each move makes room for more: full means the line discipline holds all it
    // takes and the buffer in front of it is full again.
    bool fill()
    {
        const QDeadlineTimer deadline(varnok::testing::Patience);
        for (;;) {
            writeUntilRefused();
            int held = 0;
            if (::ioctl(m_pty.master(), FIONREAD, &held) != 0) {
                return false;
            }
            if (held >= LineDisciplineHolds) {
                writeUntilRefused();
                return true;
            }
            if (deadline.hasExpired()) {
                return false;
            }
            varnok::testing::waitFor(m_fd.get(), POLLOUT, QDeadlineTimer(10));
        }
    }

    Pty &m_pty;
    Kind m_kind;
    varnok::testing::ScopedFd m_fd;
    qsizetype m_filled = 0;
    bool m_stuck = false;
};
