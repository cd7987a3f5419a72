#include "portchoice.h"

#include "mscomm.h"

namespace varnok {

Failure openPortChoice(MSComm &port, const PortChoice &choice)
{
    if (const auto *path = std::get_if<QString>(&choice)) {
        return port.openDevice(*path);
    }
    if (Failure failure = port.setCommPort(std::get<qint16>(choice))) {
        return failure;
    }
    return port.setPortOpen(true);
}

} // namespace varnok
