#pragma once

#include "loglimiter.h"
#include "mqttclient.h"

#include <QObject>

#include <chrono>

namespace varnok {

// The bridge's log lines for what its broker connection tells, with the bridge's advice, through
// a rate limit of their own.
class BrokerLog : public QObject
{
    Q_OBJECT

public:
    BrokerLog(const MqttClient &client, std::chrono::seconds limitWindow,
              QObject *parent = nullptr);

signals:
    void logged(const QString &line);

private:
    QString line(const BrokerNews &news) const;

    const MqttClient &m_client;
    LimitedLog m_log;
};

} // namespace varnok
