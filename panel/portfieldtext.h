#pragma once

#include <QString>
#include <QStringList>

class QFontMetrics;

namespace varnok {

// The ports the port field offers at one moment: the machine's own, numbered from 1, and the
// boards on the broker, numbered after them.
struct OfferedPorts
{
    QStringList devices;
    bool broker = false;
    QString brokerHost;
    // "42 = kitchen, on pi.local", in number order.
    QStringList boards;
};

// One sentence for screen readers, read whenever the field gets the focus: how to pick a port,
// which numbers there are, and the key that lists them. However many ports there are, it is as
// long.
QString portFieldDescription(const OfferedPorts &ports);

// Every port under its number, one a line.
QStringList portFieldListing(const OfferedPorts &ports);

// The field's tooltip: the sentence, the first few ports, and `note`, in lines no wider than
// `width` in `metrics`. It is as tall with forty ports as with five, so it fits the screen.
QString portFieldTooltip(const OfferedPorts &ports, const QString &note,
                         const QFontMetrics &metrics, int width);

} // namespace varnok
