#pragma once

#include "portmap.h"

// Port numbers 1, 2, ... over the given devices, refusing the others as the real map does.
inline varnok::PortMap mapTo(QStringList devices)
{
    return [devices](qint16 number) -> std::variant<varnok::PortDevice, varnok::Error> {
        if (number >= 1 && number <= devices.size()) {
            return varnok::PortDevice{devices[number - 1], nullptr};
        }
        return varnok::refusedPortNumber(number, devices);
    };
}
