#pragma once

#include "portmap.h"

// Port numbers 1, 2, ... over a fixed list of devices, through the real numbering.
inline varnok::PortMap mapTo(QStringList devices)
{
    return varnok::portMapOver([devices = std::move(devices)] { return devices; });
}
