#include "portmap.h"

#include <QSerialPortInfo>

namespace varnok {

qint16 portNumberOf(const QStringList &, qsizetype index)
{
    return static_cast<qint16>(index + 1);
}

qint16 nextPortNumber(const QStringList &devices)
{
    return static_cast<qint16>(devices.size() + 1);
}

PortMap portMapOver(std::function<QStringList()> devices)
{
    return [devices = std::move(devices)](qint16 number) -> std::variant<PortDevice, Error> {
        const QStringList listed = devices();
        if (number >= 1 && number <= listed.size()) {
            return PortDevice{listed[number - 1], nullptr};
        }
        return refusedPortNumber(number, listed);
    };
}

PortMap systemPortMap()
{
    return portMapOver(&systemSerialPorts);
}

QStringList systemSerialPorts()
{
    QStringList devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        devices << listedName(info);
    }
    return inPortOrder(devices);
}

QString listedName(const QSerialPortInfo &info)
{
    return info.systemLocation();
}

bool hasDemoBoard()
{
    return true;
}

} // namespace varnok
