#pragma once

#include "outputqueue.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>

#include <chrono>

class QTimer;

namespace varnok {

class LocalLine;

// One end of a LocalLine, read and written as a serial device is.
class LineEnd : public QIODevice
{
    Q_OBJECT

public:
    bool open(OpenMode mode) override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

    // Hands `byte` to the line, a write of its own; refused while the end's queue for the line
    // is full.
    ByteHandedOn writeByte(char byte);
    // Bytes written that have not reached the other end yet.
    qint64 queued() const;
    // Waits until everything written has reached the other end.
    void waitUntilSent();
    // Drops what was received and not read yet.
    void discardInput();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    friend class LocalLine;
    explicit LineEnd(LocalLine *line);
    void announce();

    LocalLine *m_line;
    QByteArray m_outgoing;
    QByteArray m_incoming;
    qint64 m_headDue = 0; // when the first outgoing character is through, on the line's clock
    bool m_announcing = false;
};

// A serial line inside the program, for a board simulated in it: what one end writes reaches
// the other in order, a character every 1.04 ms (9600 bit/s, ten bits a character), as on a
// wire. Each end holds at most QueueSize bytes for the line; the line carries none to an end
// that holds ReceiveSize unread.
class LocalLine : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 QueueSize = 512;
    static constexpr qint64 ReceiveSize = 4096;
    static constexpr std::chrono::nanoseconds CharacterTime{10'000'000'000 / 9600};

    explicit LocalLine(QObject *parent = nullptr);

    // The program's serial port end and the simulated board's.
    LineEnd *portEnd() const { return m_port; }
    LineEnd *boardEnd() const { return m_board; }

    // Moves every character whose time has come to its far end.
    void advance();

private:
    friend class LineEnd;
    void carry(LineEnd *from, LineEnd *to, qint64 now);
    void written(LineEnd *from);
    qint64 now() const { return m_clock.nsecsElapsed(); }

    QElapsedTimer m_clock;
    LineEnd *m_port;
    LineEnd *m_board;
    QTimer *m_pacer;
};

} // namespace varnok
