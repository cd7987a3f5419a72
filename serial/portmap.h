#pragma once

#include "error.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <variant>

namespace varnok {

// The device a port number names, and whatever must stay alive while it is open.
struct PortDevice
{
    QString path;
    std::unique_ptr<QObject> keepAlive;
};

// Turns a port number into the device to open. Only the number goes in, so nothing typed into
// the port field can become part of a path. Tests replace it to point numbers at ptys.
using PortMap = std::function<std::variant<PortDevice, Error>(qint16 number)>;

// Serial device names in port-number order: ttyS, ttyAMA, ttyUSB, ttyACM, then any other; within
// a family by the number in the name.
QStringList inPortOrder(QStringList devices);

// Number n >= 1 is the n-th device of `devices()`, which is asked again at every lookup because
// devices come and go. Every other number is refused with the list.
PortMap portMapOver(std::function<QStringList()> devices);

// Number n >= 1 is the n-th serial port the system lists now, in port-number order (COMn on
// Windows). Every other number is refused.
PortMap systemPortMap();

// The serial ports the system lists now, in port-number order (full device paths).
QStringList systemSerialPorts();

// "1 = /dev/ttyS0", "2 = /dev/ttyUSB0", ...: the devices in port-number order with their numbers.
QStringList numberedPorts(const QStringList &devices);

// A message's lists of numbered ports (numberedPorts() joined by ", "), for a reader with little
// room: each list cut to its first `kept` entries and a count of the others ("1 = /dev/ttyS0,
// 2 = /dev/ttyS1 and 39 more"), or set out one entry a line.
QString withShortPortLists(const QString &message, qsizetype kept);
QString withPortListsOnLines(const QString &message);

// The ports that exist, as sentences: the numbered devices, then `others`, sentences on ports of
// other kinds that the program numbers after these, then the demo board where there is one.
QString portsFound(const QStringList &devices, const QString &others = {});

// The refusal of a number that names no port, with the ports that do exist.
Error refusedPortNumber(qint16 number, const QStringList &devices, const QString &others = {});

} // namespace varnok
