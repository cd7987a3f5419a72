#include "task.h"

#include "clilink.h"
#include "console.h"
#include "exitstatus.h"
#include "portadvice.h"
#include "programmessage.h"

namespace varnok::ctl {

void Task::finish(int exitCode)
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    stopRunning();
    emit finished(exitCode);
}

void Task::fail(const Error &error, const QString &consequence)
{
    printProgramError(error, portAdvice(error));
    if (!consequence.isEmpty()) {
        printProgramMessage(consequence);
    }
    finish(exitCodeFor(error));
}

void Task::failOnLoss(CliLink &link, const QString &consequence)
{
    connect(&link, &CliLink::lost, this, [this, consequence](const Error &error) {
        if (!hasFinished()) {
            fail(error, consequence);
        }
    });
}

} // namespace varnok::ctl
