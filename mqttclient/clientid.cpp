#include "clientid.h"

#include <QRandomGenerator>

#include <algorithm>

namespace varnok {
namespace {

constexpr int FewestRandomDigits = 8;

} // namespace

QString uniqueClientId(const QString &program)
{
    const int digits =
        std::max(FewestRandomDigits, PortableClientIdLength - int(program.size()) - 1);
    QString random;
    while (random.size() < digits) {
        random += QString::number(QRandomGenerator::system()->generate64(), 16)
                      .rightJustified(16, u'0');
    }
    return program + u'-' + random.left(digits);
}

} // namespace varnok
