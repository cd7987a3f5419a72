#include "portrouter.h"

#include "brokerboards.h"
#include "brokerport.h"
#include "mscomm.h"
#include "portmap.h"

namespace varnok {

PortRouter::PortRouter(MSComm &local, std::function<QStringList()> localDevices)
    : m_local(local)
    , m_active(&local)
    , m_localDevices(std::move(localDevices))
{}

void PortRouter::setLocalDevices(std::function<QStringList()> localDevices)
{
    m_localDevices = std::move(localDevices);
}

SerialControl &PortRouter::active() const
{
    return *m_active;
}

Failure PortRouter::setCommPort(qint16 number)
{
    if (PortOpen()) {
        // The open one refuses it, in its own words.
        return active().setCommPort(number);
    }
    m_commPort = number;
    return {};
}

Failure PortRouter::setPortOpen(bool open)
{
    if (!open || PortOpen()) {
        return active().setPortOpen(open);
    }
    const QStringList devices = m_localDevices();
    const qint16 firstRemote = nextPortNumber(devices);
    SerialControl *chosen = &m_local;
    qint16 number = m_commPort;
    if (m_remote && m_commPort >= firstRemote && m_commPort - firstRemote < m_remote->boardCount()) {
        chosen = m_remote;
        number = static_cast<qint16>(m_commPort - firstRemote + 1);
    }
    if (const Failure failure = chosen->setCommPort(number)) {
        return failure;
    }
    m_active = chosen;
    const Failure failure = chosen->setPortOpen(true);
    // Either one knows only its own numbers; the refusal lists both, as the port field does.
    if (failure && failure->number == ErrorNumber::PortNumberRefused && m_remote) {
        return refusedPortNumber(m_commPort, devices,
                                 m_remote->boards().listing(firstRemote));
    }
    return failure;
}

} // namespace varnok
