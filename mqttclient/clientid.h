#pragma once

#include <QString>

namespace varnok {

// The longest client id every broker must take (MQTT 3.1.1 and 5); longer ones are the
// broker's choice.
inline constexpr int PortableClientIdLength = 23;

// A client id for one run of `program` ("varnok-ctl"), unlike any other client's on any
// machine: a broker ends a connection when another connects with its id, and a process id
// alone is the same in every container. The program's name, a dash and random hex digits up
// to the portable length, at least eight of them.
QString uniqueClientId(const QString &program);

} // namespace varnok
