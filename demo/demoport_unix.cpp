#include "demoport.h"

#include "demoboard.h"

namespace varnok {

PortMap withDemoBoard(PortMap others)
{
    return [others = std::move(others)](qint16 number) -> std::variant<PortDevice, Error> {
        if (number == DemoPortNumber) {
            QString why;
            std::unique_ptr<DemoBoard> board = DemoBoard::create(&why);
            if (!board) {
                return Error{
                    ErrorNumber::OpenFailed,
                    QStringLiteral("Port 0 (the demo board) could not be started: %1.").arg(why)};
            }
            QString path = board->devicePath();
            return PortDevice{std::move(path), std::move(board)};
        }
        return others(number);
    };
}

} // namespace varnok
