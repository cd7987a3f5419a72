#pragma once

#include "serialcontrol.h"

#include <QStringList>

#include <functional>

namespace varnok {

class BrokerPort;
class MSComm;

// The panel's one port, whichever kind the number names: the machine's own ports first (and the
// demo board at 0), then the boards announced on the broker, numbered on from there. The number
// is routed when the port is opened, since ports and boards come and go meanwhile.
class PortRouter : public SerialControl
{
public:
    PortRouter(MSComm &local, std::function<QStringList()> localDevices);

    void setLocalDevices(std::function<QStringList()> localDevices);
    void setBrokerPort(BrokerPort *remote) { m_remote = remote; }
    // The machine's own ports now; the first broker board's number follows their count.
    QStringList localDevices() const { return m_localDevices(); }

    Failure setCommPort(qint16 number) override;
    qint16 CommPort() const override { return m_commPort; }
    Failure setPortOpen(bool open) override;
    bool PortOpen() const override { return active().PortOpen(); }
    Failure setOutput(QStringView text) override { return active().setOutput(text); }
    QString Input() override { return active().Input(); }
    qint16 CommEvent() const override { return active().CommEvent(); }
    bool reportsRelays() const override { return active().reportsRelays(); }

    // Which one raised a notification: the one open, or the one last opened.
    SerialControl &active() const;

private:
    MSComm &m_local;
    BrokerPort *m_remote = nullptr;
    SerialControl *m_active;
    std::function<QStringList()> m_localDevices;
    qint16 m_commPort = 1;
};

} // namespace varnok
