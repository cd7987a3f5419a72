#pragma once

#include "boardrunner.h"
#include "pseudoterminal.h"
#include "simulatedboard.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace varnok {

// A simulated board inside this process, on the master side of a new pseudo-terminal, run on
// the thread that creates it. Open devicePath() as a serial port to talk to it. It sends its
// start status line at once (it waits until the port is opened and read), then a status line
// after each command and once a second. Destroying it removes the device.
class DemoBoard : public QObject
{
    Q_OBJECT

public:
    // nullptr, with the reason in `errorMessage` if given, when no pseudo-terminal can be made.
    static std::unique_ptr<DemoBoard> create(QString *errorMessage);
    ~DemoBoard() override;

    // The pseudo-terminal's slave, for example /dev/pts/7.
    QString devicePath() const;
    const SimulatedBoard &board() const;
    // Flips input `number` (1 to 4) by hand, which unwires it from its relay.
    bool toggleInput(int number);

signals:
    // The exact bytes, carriage return included: "O2A\r".
    void commandReceived(const QByteArray &command);
    // The exact bytes, carriage return included: "IDADD\r".
    void statusSent(const QByteArray &line);

private:
    explicit DemoBoard(PseudoTerminal terminal);

    // Declared before the runner so the runner lets go of the master before it is closed.
    PseudoTerminal m_terminal;
    BoardRunner m_runner;
};

} // namespace varnok
