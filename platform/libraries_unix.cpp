#include "libraries.h"

#include <QLibrary>

namespace varnok {

void nameCryptoLibrary(QLibrary &library, int major)
{
    library.setFileNameAndVersion(QStringLiteral("crypto"), major);
}

} // namespace varnok
