#include "demoboard.h"

#include <QtDebug>

#include <utility>

namespace varnok {

std::unique_ptr<DemoBoard> DemoBoard::create(QString *errorMessage)
{
    std::optional<PseudoTerminal> terminal = PseudoTerminal::open(errorMessage);
    if (!terminal) {
        return nullptr;
    }
    std::unique_ptr<DemoBoard> board(new DemoBoard(std::move(*terminal)));
    board->m_runner.start();
    return board;
}

DemoBoard::DemoBoard(PseudoTerminal terminal)
    : m_terminal(std::move(terminal))
    , m_runner(m_terminal.masterFd(), this)
{
    connect(&m_runner, &BoardRunner::commandReceived, this, &DemoBoard::commandReceived);
    connect(&m_runner, &BoardRunner::statusSent, this, &DemoBoard::statusSent);
    // Cannot happen while our own slave descriptor keeps the pair alive.
    connect(&m_runner, &BoardRunner::failed, this, [this](const QString &reason) {
        qWarning("Demo board on %s stopped: %s", qPrintable(m_terminal.slavePath()),
                 qPrintable(reason));
    });
}

DemoBoard::~DemoBoard() = default;

QString DemoBoard::devicePath() const
{
    return m_terminal.slavePath();
}

const SimulatedBoard &DemoBoard::board() const
{
    return m_runner.board();
}

bool DemoBoard::toggleInput(int number)
{
    return m_runner.toggleInput(number);
}

} // namespace varnok
