#include "task.h"

namespace varnok::ctl {

void Task::finish(int exitCode)
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    emit finished(exitCode);
}

} // namespace varnok::ctl
