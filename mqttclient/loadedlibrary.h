#pragma once

#include <QLibrary>
#include <QString>

namespace varnok {

// One function of a library loaded at run time, into `into`; false, with the reason in
// `problem`, when the library does not have it.
template <typename Function>
bool resolveFunction(QLibrary &library, const char *name, Function &into, QString &problem)
{
    into = reinterpret_cast<Function>(library.resolve(name));
    if (!into) {
        problem = library.errorString();
    }
    return into != nullptr;
}

} // namespace varnok
