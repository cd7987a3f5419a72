#include "portmap.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <tuple>

namespace varnok {
namespace {

struct OrderKey
{
    int family;
    qint64 number;
    QString name;

    bool operator<(const OrderKey &other) const
    {
        return std::tie(family, number, name) < std::tie(other.family, other.number, other.name);
    }
};

OrderKey orderKey(const QString &device)
{
    constexpr std::array<QStringView, 4> families = {u"ttyS", u"ttyAMA", u"ttyUSB", u"ttyACM"};
    const QString name = QFileInfo(device).fileName();
    qsizetype digits = name.size();
    while (digits > 0 && name[digits - 1].isDigit() && name[digits - 1].unicode() < 128) {
        --digits;
    }
    const auto family =
        std::find(families.begin(), families.end(), QStringView(name).first(digits));
    const qint64 number = digits < name.size() ? name.sliced(digits).toLongLong() : -1;
    return {int(family - families.begin()), number, name};
}

} // namespace

QStringList inPortOrder(QStringList devices)
{
    std::stable_sort(devices.begin(), devices.end(),
                     [](const QString &a, const QString &b) { return orderKey(a) < orderKey(b); });
    return devices;
}

QStringList numberedPorts(const QStringList &devices)
{
    QStringList numbered;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        numbered << QStringLiteral("%1 = %2").arg(portNumberOf(devices, i)).arg(devices[i]);
    }
    return numbered;
}

namespace {

// "1 = /dev/ttyS0, 2 = /dev/ttyUSB0", and the full stop and blanks that may follow it.
const QRegularExpression &portList()
{
    static const QRegularExpression list(
        QStringLiteral("(?<!\\S)\\d+ = [^\\s,]*[^\\s,.](?:, \\d+ = [^\\s,]*[^\\s,.])*(\\.?\\s*)"));
    return list;
}

QString withPortLists(const QString &message,
                      const std::function<QString(const QStringList &, QStringView)> &words)
{
    QString result;
    qsizetype from = 0;
    for (auto match = portList().globalMatch(message); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        result += QStringView(message).sliced(from, found.capturedStart() - from);
        const QString list = found.captured().chopped(found.capturedLength(1));
        result += words(list.split(QStringLiteral(", ")), found.capturedView(1));
        from = found.capturedEnd();
    }
    result += QStringView(message).sliced(from);
    return result;
}

} // namespace

QString withShortPortLists(const QString &message, qsizetype kept)
{
    return withPortLists(message, [kept](const QStringList &entries, QStringView after) {
        QString list = entries.first(qMin(kept, entries.size())).join(QStringLiteral(", "));
        if (entries.size() > kept) {
            list += QStringLiteral(" and %1 more").arg(entries.size() - kept);
        }
        list += after;
        return list;
    });
}

QString withPortListsOnLines(const QString &message)
{
    return withPortLists(message,
                         [](const QStringList &entries, QStringView after) {
                             return u'\n' + entries.join(u'\n') +
                                    (after.isEmpty() ? QString() : QStringLiteral("\n"));
                         })
        .replace(QStringLiteral(" \n"), QStringLiteral("\n"));
}

QString portsFound(const QStringList &devices, const QString &others)
{
    QString message = devices.isEmpty()
                          ? QStringLiteral("No serial ports were found on this computer.")
                          : QStringLiteral("Serial ports found: %1.")
                                .arg(numberedPorts(devices).join(QStringLiteral(", ")));
    if (!others.isEmpty()) {
        message += u' ' + others;
    }
    if (hasDemoBoard()) {
        message += QStringLiteral(" Port 0 opens the built-in demo board.");
    }
    return message;
}

Error refusedPortNumber(qint16 number, const QStringList &devices, const QString &others)
{
    return {ErrorNumber::PortNumberRefused,
            QStringLiteral("There is no port %1. ").arg(number) + portsFound(devices, others)};
}

} // namespace varnok
