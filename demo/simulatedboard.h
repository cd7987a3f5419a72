#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>

namespace varnok {

// The board without its serial line. Bytes from the panel go in through receive(), in any
// pacing; the commands carried out come back with the status line sent in reply to each. The
// board starts with every relay and input off and input k wired to relay k (it follows it) until
// toggled by hand. Outputs and inputs are numbered 1 to 4, as on the board.
class SimulatedBoard
{
public:
    static constexpr int ChannelCount = 4;

    // One command carried out and the bytes the board sends in reply.
    struct Reply
    {
        QByteArray command;    // the four bytes received, e.g. "O2A\r"
        QByteArray statusLine; // e.g. "IDADD\r"

        friend bool operator==(const Reply &, const Reply &) = default;
    };

    // A command may be split across calls and one call may hold several; anything that is not a
    // command is skipped up to the next "O". Returns the commands carried out, oldest first.
    QList<Reply> receive(QByteArrayView bytes);

    // "I", inputs 1 to 4 each as "A" (on) or "D" (off), carriage return: what the board sends
    // at start, after each command and once a second.
    QByteArray statusLine() const;

    // False for a number outside 1 to 4.
    bool relay(int number) const;
    bool input(int number) const;
    bool isInputWired(int number) const;

    // Flips input `number` by hand; from then on it keeps its own state. False, and nothing
    // changes, for a number outside 1 to 4.
    bool toggleInput(int number);

private:
    void carryOut(char output, char action);

    std::array<bool, ChannelCount> m_relays{};
    std::array<bool, ChannelCount> m_inputs{};
    std::array<bool, ChannelCount> m_wired{true, true, true, true};
    QByteArray m_partial; // the command received so far, from its "O"
};

} // namespace varnok
