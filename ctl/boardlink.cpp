#include "boardlink.h"

#include "commandsender.h"
#include "console.h"
#include "demoport.h"

namespace varnok::ctl {

BoardLink::BoardLink(PortChoice port, QObject *parent)
    : QObject(parent)
    , m_choice(std::move(port))
{
    if (const auto *number = std::get_if<qint16>(&m_choice)) {
        m_name = QStringLiteral("Port %1").arg(*number);
    } else {
        m_name = std::get<QString>(m_choice);
    }
    m_comm.setPortMap(withDemoBoard(systemPortMap()));
    connect(&m_comm, &MSComm::OnComm, this, &BoardLink::readReceived);
    connect(&m_comm, &MSComm::lost, this, &BoardLink::lost);
    connect(&m_comm, &MSComm::unlocked, this, &printMessage);
}

Failure BoardLink::open()
{
    if (Failure failure = openPortChoice(m_comm, m_choice)) {
        return failure;
    }
    m_comm.discardInput();
    m_lines.restart();
    m_name = m_comm.description();
    return {};
}

Failure BoardLink::send(int relay, OutputAction action)
{
    return sendOutputCommand(m_comm, relay - 1, action);
}

void BoardLink::readReceived()
{
    if (m_comm.CommEvent() != CommEvents::comEvReceive) {
        return;
    }
    const QByteArray bytes = m_comm.Input().toLatin1();
    m_lines.feed(
        bytes, [this](const InputStates &inputs) { emit inputsRead(inputs); },
        [this](QByteArrayView line) {
            if (const std::optional<QString> note = m_skipped.count(m_name, line)) {
                printMessage(*note);
            }
        });
}

} // namespace varnok::ctl
