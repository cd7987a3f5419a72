#pragma once

#include "serialcontrol.h"

// Passes every call to another port. Tests and benchmarks derive from it to watch or disturb
// the writes of the panel's actions while the real port does the work.
class ForwardingPort : public varnok::SerialControl
{
public:
    explicit ForwardingPort(varnok::SerialControl &port)
        : m_port(port)
    {}
    varnok::Failure setCommPort(qint16 number) override { return m_port.setCommPort(number); }
    qint16 CommPort() const override { return m_port.CommPort(); }
    varnok::Failure setPortOpen(bool open) override { return m_port.setPortOpen(open); }
    bool PortOpen() const override { return m_port.PortOpen(); }
    varnok::Failure setOutput(QStringView text) override { return m_port.setOutput(text); }
    QString Input() override { return m_port.Input(); }
    qint16 CommEvent() const override { return m_port.CommEvent(); }

private:
    varnok::SerialControl &m_port;
};
