#include "stablenames.h"

#include <QDir>
#include <QFileInfo>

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

} // namespace varnok
