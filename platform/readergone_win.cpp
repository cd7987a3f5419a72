#include "readergone.h"

namespace varnok {

ReaderGone::ReaderGone(int fd, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
{
}

void ReaderGone::check() {}

} // namespace varnok
