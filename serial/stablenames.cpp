#include "stablenames.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace varnok {
namespace {

QStringList linksTo(const QString &target, const QString &folder)
{
    QStringList links;
    const QDir dir(folder);
    for (const QFileInfo &link : dir.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        if (link.isSymLink() && link.canonicalFilePath() == target) {
            links << link.absoluteFilePath();
        }
    }
    return links;
}

} // namespace

StableNames stableNamesOf(const QString &device, const QString &root)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty()) {
        return {};
    }
    return {linksTo(target, root + QStringLiteral("/by-id")),
            linksTo(target, root + QStringLiteral("/by-path"))};
}

QString serialNumberFromById(const QString &byIdName)
{
    // udev's form is <bus>-<vendor>_<model>_<serial>-if<nn>[-port<n>]; the serial is the last
    // underscore-separated word before the interface part.
    static const QRegularExpression form(
        QStringLiteral("^[a-z]+-(?:[^_]*_)+([^_/]+?)(?:-if[0-9a-fA-F]+)?(?:-port[0-9]+)?$"));
    const QRegularExpressionMatch match = form.match(QFileInfo(byIdName).fileName());
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace varnok
