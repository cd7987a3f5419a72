#pragma once

#include "simulatedboard.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace varnok {

// Runs a SimulatedBoard on an open, non-blocking descriptor (a pseudo-terminal's master or a
// serial device) on the calling thread: it carries out commands as their bytes arrive and
// sends a status line after each, and once a second. The descriptor stays the caller's and
// must stay open for the runner's life.
class BoardRunner : public QObject
{
    Q_OBJECT

public:
    explicit BoardRunner(int fd, QObject *parent = nullptr);
    ~BoardRunner() override;

    // Sends the start status line and starts the periodic one.
    void start();

    const SimulatedBoard &board() const { return m_board; }
    // Like SimulatedBoard::toggleInput(); the change shows in the next status line.
    bool toggleInput(int number);

signals:
    // The exact bytes, carriage return included: "O2A\r".
    void commandReceived(const QByteArray &command);
    // The exact bytes, carriage return included: "IDADD\r". Not emitted for a line dropped
    // because the other side had stopped reading and the line was full.
    void statusSent(const QByteArray &line);
    // The descriptor reported end of file or an error (e.g. a USB adapter was unplugged); the
    // runner has stopped.
    void failed(const QString &reason);

private:
    void readAvailable();
    void send(const QByteArray &line);
    void writeUnsent();
    void stop();

    int m_fd;
    SimulatedBoard m_board;
    QSocketNotifier *m_reader;
    QSocketNotifier *m_writer;
    QTimer *m_ticker; // "statusTicker": the line once a second
    // The tail of a line the descriptor took only part of: sent before anything else, so the
    // other side never sees half a line followed by the next one.
    QByteArray m_unsent;
};

} // namespace varnok
