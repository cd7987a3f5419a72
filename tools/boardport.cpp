#include "boardport.h"

#include "demoport.h"

namespace varnok {

BoardPort::BoardPort(QObject *parent)
    : QObject(parent)
{
    // Port 0 is the demo board in the tools as in the panel.
    m_comm.setPortMap(withDemoBoard(systemPortMap()));
    connect(&m_comm, &MSComm::OnComm, this, &BoardPort::readReceived);
    connect(&m_comm, &MSComm::bytesWritten, this, &BoardPort::bytesWritten);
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

void BoardPort::readReceived()
{
    if (m_comm.CommEvent() != CommEvents::comEvReceive) {
        return;
    }
    emit received(m_comm.readReceived());
}

} // namespace varnok
