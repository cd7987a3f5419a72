#include "boardport.h"

#include "demoport.h"

namespace varnok {

BoardPort::BoardPort(QObject *parent)
    : QObject(parent)
{
    // Port 0 is the demo board in the tools as in the panel.
    m_comm.setPortMap(withDemoBoard(systemPortMap()));
    connect(&m_comm, &MSComm::OnComm, this, &BoardPort::readReceived);
    m_comm.setWriteWait(MSComm::StallBound);
    connect(&m_comm, &MSComm::lost, this, &BoardPort::lost);
    connect(&m_comm, &MSComm::unlocked, this, &BoardPort::unlocked);
}

Failure BoardPort::open(const PortChoice &choice)
{
    return openPortChoice(m_comm, choice);
}

Failure BoardPort::send(int outputIndex, OutputAction action, const Pause &pause)
{
    return sendOutputCommand(m_comm, outputIndex, action, pause);
}

Failure BoardPort::sendFrom(int outputIndex, OutputAction action, std::size_t &taken,
                            const Pause &pause)
{
    return sendOutputCommandFrom(m_comm, outputIndex, action, taken, pause);
}

void BoardPort::readReceived()
{
    if (m_comm.CommEvent() != CommEvents::comEvReceive) {
        return;
    }
    emit received(m_comm.readReceived());
}

} // namespace varnok
