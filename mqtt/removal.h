#pragma once

#include "mqttclient.h"
#include "topics.h"

#include <QObject>
#include <QTimer>

#include <chrono>

namespace varnok {

// Retires a board from the broker: an empty retained message on every topic the bridge keeps
// there for it (its device config, the per-part configs of earlier versions, its states and
// availability) clears them, so Home Assistant removes the device and nothing brings it back
// at the next connection. It connects, clears, and finishes once the broker has the last one.
class Removal : public QObject
{
    Q_OBJECT

public:
    // `patience`: how long the broker may take to let it in; then nothing is cleared.
    Removal(TopicNames names, MqttClient &client, std::chrono::seconds patience,
            QObject *parent = nullptr);

    void start();

signals:
    // The program's exit status: 0 cleared, 1 the broker could not be reached.
    void finished(int status);
    void logged(const QString &line);

private:
    void clear();
    void giveUp();
    void done();

    TopicNames m_names;
    MqttClient &m_client;
    std::chrono::seconds m_patience;
    QTimer m_deadline;
    bool m_cleared = false;
    bool m_gaveUp = false;
};

} // namespace varnok
