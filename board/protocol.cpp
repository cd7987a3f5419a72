#include "protocol.h"

#include <QtGlobal>

namespace varnok {

OutputCommand outputCommand(int outputIndex, OutputAction action)
{
    Q_ASSERT(outputIndex >= 0 && outputIndex < OutputCount);
    return {'O', static_cast<char>('1' + outputIndex), action == OutputAction::On ? 'A' : 'D',
            CarriageReturn};
}

void countTo(std::int32_t last)
{
    // The step is the loop's only work; `count = count + 1` because ++ on a volatile is
    // deprecated.
    for (volatile std::int32_t count = 1; count <= last;) {
        count = count + 1;
    }
}

InputStates decodeStatusLine(QByteArrayView line)
{
    InputStates states{};
    for (int input = 0; input < InputCount; ++input) {
        const qsizetype position = input + 1; // zero-based index of position 2 to 5
        states[input] = position < line.size() && line[position] == 'A';
    }
    return states;
}

} // namespace varnok
