#include "demoport.h"

#include "linedemoboard.h"

namespace varnok {

// Windows has no pseudo-terminals: the board is on a line inside the program.
PortMap withDemoBoard(PortMap others)
{
    return [others = std::move(others)](qint16 number) -> std::variant<PortDevice, Error> {
        if (number == DemoPortNumber) {
            auto board = std::make_unique<LineDemoBoard>();
            LineEnd *end = board->portEnd();
            return PortDevice{QStringLiteral("demo board"), std::move(board), end};
        }
        return others(number);
    };
}

} // namespace varnok
