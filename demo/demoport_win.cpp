#include "demoport.h"

namespace varnok {

PortMap withDemoBoard(PortMap others)
{
    return others;
}

} // namespace varnok
