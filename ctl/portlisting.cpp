#include "portlisting.h"

#include "adapterserial.h"
#include "demoport.h"
#include "portaccess.h"
#include "portmap.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>

namespace varnok::ctl {

QList<PortEntry> portEntries(const QStringList &devices, const QHash<QString, PortDetails> &details,
                             const QString &stableRoot)
{
    QList<PortEntry> entries;
    if (hasDemoBoard()) {
        entries << PortEntry{DemoPortNumber, {}, {}, {}, {}, {}};
    }
    for (qsizetype i = 0; i < devices.size(); ++i) {
        PortEntry entry{
            portNumberOf(devices, i),  devices[i], {}, stableNamesOf(devices[i], stableRoot),
            details.value(devices[i]), {}};
        if (entry.details.serialNumber.isEmpty()) {
            entry.details.serialNumber = adapterSerialNumber(devices[i], systemDeviceDatabase());
        }
        entries << entry;
    }
    return entries;
}

QList<PortEntry> systemPortEntries()
{
    QHash<QString, PortDetails> details;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        details.insert(listedName(info),
                       {info.description(), info.manufacturer(), info.serialNumber()});
    }
    // One enumeration serves the numbering and the details, in the panel's port order.
    return portEntries(inPortOrder(details.keys()), details, QStringLiteral("/dev/serial"));
}

PortEntry givenDeviceEntry(const QString &path)
{
    const QString canonical = resolvedDevice(path);
    const QString device = canonical.isEmpty() ? path : canonical;
    QHash<QString, PortDetails> details;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        if (listedName(info) == device) {
            details.insert(device, {info.description(), info.manufacturer(), info.serialNumber()});
        }
    }
    PortEntry entry = portEntries({device}, details, QStringLiteral("/dev/serial")).constLast();
    entry.number = 0;
    entry.given = path;
    return entry;
}

QByteArray portsText(const QList<PortEntry> &entries)
{
    QStringList devices;
    for (const PortEntry &entry : entries) {
        if (!entry.device.isEmpty() && entry.given.isEmpty()) {
            devices << entry.device;
        }
    }
    // The panel's own listing, so a number reads the same in its tooltip and here.
    const QStringList numbered = numberedPorts(devices);
    QStringList lines;
    qsizetype next = 0;
    for (const PortEntry &entry : entries) {
        const PortProbe &probe = entry.probe;
        const auto detail = [&lines](const QString &label, const QString &value) {
            if (!value.isEmpty()) {
                lines << QStringLiteral("    %1: %2").arg(label, value);
            }
        };
        if (entry.device.isEmpty()) {
            lines << QStringLiteral("%1 = built-in demo board").arg(entry.number);
            detail(QStringLiteral("not probed"), probe.notProbed);
            continue;
        }
        const QString name = entry.given.isEmpty() ? numbered[next++]
                             : entry.given == entry.device
                                 ? entry.given
                                 : QStringLiteral("%1 = %2").arg(entry.given, entry.device);
        lines << name + (probe.finding == ProbeFinding::Board ? QStringLiteral("  <- board")
                                                              : QString());
        for (const QString &link : entry.names.byId) {
            detail(QStringLiteral("by-id"), link);
        }
        for (const QString &link : entry.names.byPath) {
            detail(QStringLiteral("by-path"), link);
        }
        detail(QStringLiteral("description"), entry.details.description);
        detail(QStringLiteral("manufacturer"), entry.details.manufacturer);
        detail(QStringLiteral("serial number"), entry.details.serialNumber);
        switch (probe.finding) {
        case ProbeFinding::NotProbed:
            detail(QStringLiteral("not probed"), probe.notProbed);
            break;
        case ProbeFinding::Board:
            detail(QStringLiteral("probe"),
                   QStringLiteral("status line %1").arg(QLatin1StringView(probe.statusLine)));
            break;
        case ProbeFinding::Silent:
            detail(QStringLiteral("probe"), QStringLiteral("no status line"));
            break;
        case ProbeFinding::Unavailable:
            detail(
                QStringLiteral("not probed"),
                QStringLiteral("error %1: %2").arg(probe.error->code()).arg(probe.error->message));
            break;
        }
    }
    return (lines.join(u'\n') + u'\n').toLocal8Bit();
}

QByteArray portsJson(const QList<PortEntry> &entries, Format format)
{
    QJsonArray array;
    QByteArray lines;
    for (const PortEntry &entry : entries) {
        QJsonObject object;
        if (entry.given.isEmpty()) {
            object.insert(QStringLiteral("port"), entry.number);
        } else {
            object.insert(QStringLiteral("given"), entry.given);
        }
        if (!entry.probe.notProbed.isEmpty()) {
            object.insert(QStringLiteral("notProbed"), entry.probe.notProbed);
        }
        if (entry.device.isEmpty()) {
            object.insert(QStringLiteral("demo"), true);
        } else {
            object.insert(QStringLiteral("device"), entry.device);
            object.insert(QStringLiteral("byId"), QJsonArray::fromStringList(entry.names.byId));
            object.insert(QStringLiteral("byPath"), QJsonArray::fromStringList(entry.names.byPath));
            const auto detail = [&object](const QString &key, const QString &value) {
                if (!value.isEmpty()) {
                    object.insert(key, value);
                }
            };
            detail(QStringLiteral("description"), entry.details.description);
            detail(QStringLiteral("manufacturer"), entry.details.manufacturer);
            detail(QStringLiteral("serialNumber"), entry.details.serialNumber);
            const PortProbe &probe = entry.probe;
            if (probe.finding == ProbeFinding::Board || probe.finding == ProbeFinding::Silent) {
                object.insert(QStringLiteral("board"), probe.finding == ProbeFinding::Board);
            }
            if (probe.finding == ProbeFinding::Board) {
                object.insert(QStringLiteral("statusLine"), QString::fromLatin1(probe.statusLine));
            }
            if (probe.finding == ProbeFinding::Unavailable) {
                object.insert(QStringLiteral("notProbed"), probe.error->message);
                object.insert(QStringLiteral("probeError"),
                              QJsonObject{{QStringLiteral("number"), probe.error->code()},
                                          {QStringLiteral("message"), probe.error->message}});
            }
        }
        if (format == Format::JsonLines) {
            lines += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
        } else {
            array.append(object);
        }
    }
    return format == Format::JsonLines ? lines
                                       : QJsonDocument(array).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace varnok::ctl
