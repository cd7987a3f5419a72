#pragma once

#include "simulatedboard.h"

#include <QByteArray>
#include <QObject>

#include <memory>

class QTimer;

namespace varnok {

class LineEnd;
class LocalLine;

// The demo board where there are no pseudo-terminals: a simulated board on the far end of a
// line inside the program (LocalLine), run on the thread that creates it. The port opens
// portEnd(). It behaves as DemoBoard: the start status line at once (it waits until the port is
// opened and read), then a status line after each command and once a second, each line dropped
// whole while the line still holds earlier ones it could not send.
class LineDemoBoard : public QObject
{
    Q_OBJECT

public:
    LineDemoBoard();
    ~LineDemoBoard() override;

    LineEnd *portEnd() const;
    const SimulatedBoard &board() const { return m_board; }
    // Flips input `number` (1 to 4) by hand, which unwires it from its relay.
    bool toggleInput(int number);

signals:
    // The exact bytes, carriage return included: "O2A\r".
    void commandReceived(const QByteArray &command);
    // The exact bytes, carriage return included: "IDADD\r".
    void statusSent(const QByteArray &line);

private:
    void readAvailable();
    void send(const QByteArray &line);

    SimulatedBoard m_board;
    LocalLine *m_line;
    QTimer *m_ticker; // "statusTicker": the line once a second
};

} // namespace varnok
