#include "commandsender.h"

namespace varnok {

void commandPause()
{
    countTo(PauseCount);
}

// Each character is its own write, with a pause after all but the last: the board needs the
// spacing.
Failure sendOutputCommand(SerialControl &port, int outputIndex, OutputAction action,
                          const Pause &pause)
{
    const OutputCommand command = outputCommand(outputIndex, action);
    for (std::size_t i = 0; i < command.size(); ++i) {
        const QChar character = QLatin1Char(command[i]);
        if (Failure failure = port.setOutput(QStringView(&character, 1))) {
            return failure;
        }
        if (i + 1 < command.size()) {
            pause();
        }
    }
    return {};
}

} // namespace varnok
