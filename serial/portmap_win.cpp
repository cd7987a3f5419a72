#include "portmap.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace varnok {
namespace {

// n for "COMn"; 0 for a name of another form.
int comNumber(const QString &name)
{
    if (!name.startsWith(QLatin1StringView("COM"), Qt::CaseInsensitive)) {
        return 0;
    }
    bool ok = false;
    const int number = name.sliced(3).toInt(&ok);
    return ok && number > 0 && number <= SHRT_MAX ? number : 0;
}

} // namespace

// A port some driver names otherwise keeps its place in the list.
qint16 portNumberOf(const QStringList &devices, qsizetype index)
{
    const int number = comNumber(devices[index]);
    return static_cast<qint16>(number > 0 ? number : index + 1);
}

qint16 nextPortNumber(const QStringList &devices)
{
    qint16 last = 0;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        last = std::max(last, portNumberOf(devices, i));
    }
    return static_cast<qint16>(last + 1);
}

PortMap portMapOver(std::function<QStringList()> devices)
{
    return [devices = std::move(devices)](qint16 number) -> std::variant<PortDevice, Error> {
        const QStringList listed = devices();
        for (qsizetype i = 0; number >= 1 && i < listed.size(); ++i) {
            if (portNumberOf(listed, i) == number) {
                return PortDevice{listed[i], nullptr};
            }
        }
        return refusedPortNumber(number, listed);
    };
}

PortMap systemPortMap()
{
    return portMapOver(&systemSerialPorts);
}

// By the names Windows gives them (COM3), not Qt's device paths (\\.\COM3).
QStringList systemSerialPorts()
{
    QStringList devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        if (!devices.contains(listedName(info))) {
            devices << listedName(info);
        }
    }
    return inPortOrder(devices);
}

QString listedName(const QSerialPortInfo &info)
{
    return info.portName();
}

// On a line inside the program.
bool hasDemoBoard()
{
    return true;
}

} // namespace varnok
