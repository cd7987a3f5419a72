#pragma once

#include <QString>

namespace varnok {

// The system calls the MQTT client makes on the TCP socket libmosquitto gives it.

// Sends the ACK of what was just read now rather than after Linux's delayed-ACK pause (set
// again after every read, as Linux clears it as it goes). Nothing where the system has no
// such setting.
void acknowledgeAtOnce(int socket);

// Whether more is waiting to be read now.
bool hasMoreToRead(int socket);

// The error a connection attempt on the socket ended with (SO_ERROR); 0 when none, or when it
// cannot be told.
int socketError(int socket);

// Whether `error` (errno, or Windows' socket error, which libmosquitto puts in errno there) is
// one a TCP connection that never came about ends with.
bool isConnectionRefusal(int error);

// The system's words for `error`.
QString socketErrorText(int error);

} // namespace varnok
