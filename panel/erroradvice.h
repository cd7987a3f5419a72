#pragma once

#include "error.h"
#include "mscomm.h"

#include <QString>

namespace varnok {

// The shared layers word their messages for every program; the window adds what its user can
// do about them with its own controls.
inline QString withPanelAdvice(const Error &error)
{
    switch (error.number) {
    case ErrorNumber::PortNotOpen:
        return error.message + QStringLiteral(" Click Open first.");
    case ErrorNumber::PortInUse:
        if (isHeldByBridge(error)) {
            return error.message +
                   QStringLiteral(" The bridge serves this board on an MQTT broker: start the "
                                  "panel with --broker HOST, and open the board by the number "
                                  "the broker's boards have in the port list.");
        }
        return error.message + QStringLiteral(" When the port is free, click Open again.");
    case ErrorNumber::DeviceLost:
        return error.message + QStringLiteral(" Check the cable, then click Open.");
    case ErrorNumber::SetRefused:
        return error.message + QStringLiteral(" The broker's access rules decide who may switch "
                                              "a board: start the panel as a user who may "
                                              "(--username).");
    default:
        return error.message;
    }
}

} // namespace varnok
