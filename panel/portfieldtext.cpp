#include "portfieldtext.h"

#include "portmap.h"

#include <QFontMetrics>

namespace varnok {
namespace {

// As many as an error message shows: enough to see what the numbers name.
constexpr qsizetype PortsShown = 8;

// "1 to 41 are this computer's 41 serial ports", "1 is this computer's one serial port".
QString numberRange(qsizetype first, qsizetype count, const QString &one, const QString &many)
{
    if (count == 1) {
        return QStringLiteral("%1 is %2").arg(first).arg(one);
    }
    return QStringLiteral("%1 to %2 are %3").arg(first).arg(first + count - 1).arg(many.arg(count));
}

// Words run on until the line is full; a word wider than a line is cut in its middle.
QStringList wrapped(const QString &text, const QFontMetrics &metrics, int width)
{
    QStringList lines;
    QString line;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + u' ' + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.isEmpty()) {
        lines << line;
    }
    for (QString &each : lines) {
        each = metrics.elidedText(each, Qt::ElideMiddle, width);
    }
    return lines;
}

} // namespace

QString portFieldDescription(const OfferedPorts &ports)
{
    QStringList numbers;
    if (hasDemoBoard()) {
        numbers << QStringLiteral("0 is the built-in demo board");
    }
    const qsizetype local = ports.devices.size();
    if (local == 0) {
        numbers << QStringLiteral("this computer has no serial ports");
    } else if (const qint16 first = portNumberOf(ports.devices, 0),
               last = portNumberOf(ports.devices, local - 1);
               last - first + 1 == local) {
        numbers << numberRange(first, local, QStringLiteral("this computer's one serial port"),
                               QStringLiteral("this computer's %1 serial ports"));
    } else {
        // Windows' COM numbers may have gaps.
        numbers << QStringLiteral("this computer's %1 serial ports have numbers from %2 to %3")
                       .arg(local)
                       .arg(first)
                       .arg(last);
    }
    if (ports.broker) {
        const QString on = QStringLiteral(" on the broker %1").arg(ports.brokerHost);
        numbers << (ports.boards.isEmpty()
                        ? QStringLiteral("the broker %1 has no boards").arg(ports.brokerHost)
                        : numberRange(nextPortNumber(ports.devices), ports.boards.size(),
                                      QStringLiteral("the one board") + on,
                                      QStringLiteral("the %1 boards") + on));
    }
    return QStringLiteral("Type a port number and press Return: %1. F4 lists them.")
        .arg(numbers.join(QStringLiteral(", ")));
}

QStringList portFieldListing(const OfferedPorts &ports)
{
    QStringList lines;
    if (hasDemoBoard()) {
        lines << QStringLiteral("0 = built-in demo board");
    }
    lines << numberedPorts(ports.devices);
    if (ports.devices.isEmpty()) {
        lines << QStringLiteral("(no serial ports found)");
    }
    if (ports.broker) {
        lines << (ports.boards.isEmpty()
                      ? QStringList{QStringLiteral("(no boards on the broker %1)")
                                        .arg(ports.brokerHost)}
                      : ports.boards);
    }
    return lines;
}

QString portFieldTooltip(const OfferedPorts &ports, const QString &note,
                         const QFontMetrics &metrics, int width)
{
    QStringList lines = wrapped(portFieldDescription(ports), metrics, width);
    lines << QString();
    const QStringList listing = portFieldListing(ports);
    for (const QString &entry : listing.first(qMin(PortsShown, listing.size()))) {
        lines << metrics.elidedText(entry, Qt::ElideMiddle, width);
    }
    if (listing.size() > PortsShown) {
        lines << QStringLiteral("and %1 more").arg(listing.size() - PortsShown);
    }
    if (!note.isEmpty()) {
        lines << QString() << wrapped(note, metrics, width);
    }
    return lines.join(u'\n');
}

} // namespace varnok
