#include "heldstop.h"

#include <QSocketNotifier>

namespace varnok {

// A Windows console has no stop (Ctrl+Z is end of input there): nothing is held, and
// `requested` is never raised.
HeldStop::HeldStop(QObject *parent)
    : QObject(parent)
{
}

HeldStop::~HeldStop() = default;

void HeldStop::stopNow() {}

void HeldStop::readSignals() {}

} // namespace varnok
