#pragma once

#include "error.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <variant>

class QSerialPortInfo;

namespace varnok {

class LineEnd;

// The device a port number names, and whatever must stay alive while it is open. A port on a
// line inside the program (the demo board where there are no pseudo-terminals) has `line`, its
// end of it, owned by `keepAlive`; `path` then only names it.
struct PortDevice
{
    QString path;
    std::unique_ptr<QObject> keepAlive;
    LineEnd *line = nullptr;
};

// Turns a port number into the device to open. Only the number goes in, so nothing typed into
// the port field can become part of a path. Tests replace it to point numbers at ptys.
using PortMap = std::function<std::variant<PortDevice, Error>(qint16 number)>;

// Serial device names in port-number order: ttyS, ttyAMA, ttyUSB, ttyACM, then any other; within
// a family by the number in the name.
QStringList inPortOrder(QStringList devices);

// The number of devices[index], `devices` in port-number order: on Linux its place in the list
// (index + 1), on Windows the n of its name COMn, as Device Manager shows it.
qint16 portNumberOf(const QStringList &devices, qsizetype index);

// The first number after the machine's own ports, where other kinds of ports are numbered on.
qint16 nextPortNumber(const QStringList &devices);

// Number n >= 1 is the device of `devices()` numbered n (portNumberOf); the list is asked again
// at every lookup because devices come and go. Every other number is refused with the list.
PortMap portMapOver(std::function<QStringList()> devices);

// portMapOver() the serial ports the system lists now.
PortMap systemPortMap();

// The serial ports the system lists now, in port-number order: full device paths on Linux, COM
// port names (COM3) on Windows.
QStringList systemSerialPorts();

// How systemSerialPorts() names a port that Qt lists.
QString listedName(const QSerialPortInfo &info);

// Whether port 0 is the built-in demo board here (on Linux on a pseudo-terminal, on Windows on a
// line inside the program).
bool hasDemoBoard();

// "1 = /dev/ttyS0", "2 = /dev/ttyUSB0", ... ("1 = COM1", "3 = COM3"): the devices in port-number
// order with their numbers.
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
