#include "brokerrunner.h"

#include "brokerinputs.h"
#include "brokerlink.h"
#include "brokerports.h"
#include "brokerswitch.h"
#include "exitstatus.h"
#include "messagetext.h"
#include "programmessage.h"
#include "runner.h"

namespace varnok::ctl {

int runBrokerCommand(const Invocation &invocation)
{
    const BrokerTarget &target = *invocation.broker;
    const auto password = readPassword(target.options, passwordFromEnvironment());
    if (const auto *problem = std::get_if<QString>(&password)) {
        printUsageError(asSentences(*problem));
        return exitCode(ExitStatus::Usage);
    }
    const MosquittoLibrary library;
    BrokerLink link(target, std::get<std::optional<QByteArray>>(password));
    switch (invocation.command) {
    case Command::Ports: {
        BrokerPorts ports(link, invocation.format);
        return runTask(ports);
    }
    case Command::On:
    case Command::Off: {
        BrokerSwitch command(link, invocation.relays,
                             invocation.command == Command::On ? OutputAction::On
                                                               : OutputAction::Off);
        return runTask(command);
    }
    case Command::Pulse: {
        BrokerSwitch pulse(link, invocation.relays.constFirst(), invocation.duration);
        return runTask(pulse);
    }
    case Command::Status:
    case Command::Watch: {
        BrokerInputs inputs(link,
                            invocation.command == Command::Status ? BrokerInputs::Mode::Status
                                                                  : BrokerInputs::Mode::Watch,
                            invocation.timeout, invocation.format);
        return runTask(inputs);
    }
    }
    return exitCode(ExitStatus::Usage);
}

} // namespace varnok::ctl
