#include "libraries.h"

#include <QLibrary>

namespace varnok {

void nameCryptoLibrary(QLibrary &library, int major)
{
    library.setFileName(QStringLiteral("libcrypto-%1-x64").arg(major));
}

} // namespace varnok
