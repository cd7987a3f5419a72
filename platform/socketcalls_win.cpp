#include "socketcalls.h"

#include <winsock2.h>

namespace varnok {

// Windows acknowledges at once unless asked otherwise.
void acknowledgeAtOnce(int) {}

bool hasMoreToRead(int socket)
{
    WSAPOLLFD watched{SOCKET(socket), POLLRDNORM, 0};
    return ::WSAPoll(&watched, 1, 0) > 0 && (watched.revents & POLLRDNORM);
}

int socketError(int socket)
{
    int error = 0;
    int size = sizeof error;
    return ::getsockopt(SOCKET(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error),
                        &size) == 0
               ? error
               : 0;
}

bool isConnectionRefusal(int error)
{
    return error == WSAECONNREFUSED || error == WSAEHOSTUNREACH || error == WSAENETUNREACH ||
           error == WSAETIMEDOUT;
}

QString socketErrorText(int error)
{
    return qt_error_string(error);
}

} // namespace varnok
