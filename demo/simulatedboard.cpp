#include "simulatedboard.h"

namespace varnok {

namespace {

constexpr char CarriageReturn = '\r';

bool isChannel(int number)
{
    return number >= 1 && number <= SimulatedBoard::ChannelCount;
}

std::size_t indexOf(int number)
{
    return static_cast<std::size_t>(number - 1);
}

// Whether `byte` may follow the `received` bytes of a command that starts with "O".
bool fits(qsizetype received, char byte)
{
    switch (received) {
    case 1:
        return byte >= '1' && byte <= '4';
    case 2:
        return byte == 'A' || byte == 'D';
    case 3:
        return byte == CarriageReturn;
    default:
        return false;
    }
}

} // namespace

QList<SimulatedBoard::Reply> SimulatedBoard::receive(QByteArrayView bytes)
{
    QList<Reply> replies;
    for (const char byte : bytes) {
        // An "O" is never part of a command but its start, so it always resynchronises.
        if (byte == 'O') {
            m_partial = QByteArray(1, byte);
            continue;
        }
        if (m_partial.isEmpty()) {
            continue;
        }
        if (!fits(m_partial.size(), byte)) {
            m_partial.clear();
            continue;
        }
        m_partial.append(byte);
        if (byte == CarriageReturn) {
            carryOut(m_partial[1], m_partial[2]);
            replies.append({m_partial, statusLine()});
            m_partial.clear();
        }
    }
    return replies;
}

QByteArray SimulatedBoard::statusLine() const
{
    QByteArray line(1, 'I');
    for (const bool on : m_inputs) {
        line.append(on ? 'A' : 'D');
    }
    line.append(CarriageReturn);
    return line;
}

bool SimulatedBoard::relay(int number) const
{
    return isChannel(number) && m_relays[indexOf(number)];
}

bool SimulatedBoard::input(int number) const
{
    return isChannel(number) && m_inputs[indexOf(number)];
}

bool SimulatedBoard::isInputWired(int number) const
{
    return isChannel(number) && m_wired[indexOf(number)];
}

bool SimulatedBoard::toggleInput(int number)
{
    if (!isChannel(number)) {
        return false;
    }
    const std::size_t index = indexOf(number);
    m_wired[index] = false;
    m_inputs[index] = !m_inputs[index];
    return true;
}

void SimulatedBoard::carryOut(char output, char action)
{
    const std::size_t index = indexOf(output - '0');
    m_relays[index] = action == 'A';
    if (m_wired[index]) {
        m_inputs[index] = m_relays[index];
    }
}

} // namespace varnok
