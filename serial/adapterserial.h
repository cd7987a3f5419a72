#pragma once

#include "portchoice.h"

#include <QString>

namespace varnok {

// Where the system keeps what it knows of its devices: sysfs, and udev's database of their
// properties.
struct DeviceDatabase
{
    QString sysfs;
    QString udevData;
};

// /sys and /run/udev/data, or the same paths below $VARNOK_DEVICE_ROOT when it is set (tests
// give the programs a tree of their own).
DeviceDatabase systemDeviceDatabase();

// The serial number of the USB adapter behind the serial device `device` (links followed), as
// the adapter reports it: udev's ID_SERIAL_SHORT, else the `serial` attribute of the USB
// device in sysfs. Never taken from the words of a /dev/serial/by-id name, where a model's
// name stands in the serial number's place when the adapter has none. Empty when the device is
// not there, is no USB adapter's or reports no serial number.
QString adapterSerialNumber(const QString &device, const DeviceDatabase &database);

// The same for a tool's port choice, a port number resolved as the panel numbers ports; empty
// for the demo board, which has no adapter.
QString adapterSerialNumber(const PortChoice &choice,
                            const DeviceDatabase &database = systemDeviceDatabase());

} // namespace varnok
