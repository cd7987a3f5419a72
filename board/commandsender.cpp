#include "commandsender.h"

namespace varnok {

void commandPause()
{
    countTo(PauseCount);
}

// Each character is its own write, with a pause after all but the last: the board needs the
// spacing.
Failure sendOutputCommandFrom(SerialControl &port, int outputIndex, OutputAction action,
                              std::size_t &taken, const Pause &pause)
{
    const OutputCommand command = outputCommand(outputIndex, action);
    for (; taken < command.size(); ++taken) {
        const QChar character = QLatin1Char(command[taken]);
        if (Failure failure = port.setOutput(QStringView(&character, 1))) {
            return failure;
        }
        if (taken + 1 < command.size()) {
            pause();
        }
    }
    return {};
}

Failure sendOutputCommand(SerialControl &port, int outputIndex, OutputAction action,
                          const Pause &pause)
{
    std::size_t taken = 0;
    Failure failure = sendOutputCommandFrom(port, outputIndex, action, taken, pause);
    if (failure && failure->number == ErrorNumber::TransmitBufferFull) {
        const std::size_t size = std::tuple_size_v<OutputCommand>;
        failure->message += QStringLiteral(" Of the command's %1 bytes the system took %2; %3 "
                                           "waited and were not sent.")
                                .arg(size)
                                .arg(taken)
                                .arg(size - taken);
    }
    return failure;
}

} // namespace varnok
