#pragma once

#include "brokerlink.h"
#include "exitstatus.h"
#include "task.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace varnok::ctl {

// A command for one board through the broker: it goes on only once the bridge's availability,
// as the broker keeps it, says the board is online. No availability kept means no bridge has
// announced the board; "offline" ends the command, at the start or while it runs.
class BrokerCommand : public Task
{
    Q_OBJECT

public:
    BrokerCommand(BrokerLink &link, QObject *parent = nullptr);

    void start() override;

protected:
    // The topics the command reads besides the availability.
    virtual QStringList filters() const = 0;
    // What the broker kept is in, and the board is online.
    virtual void boardOnline() = 0;
    virtual void received(const QByteArray &topic, const QByteArray &payload, bool retained) = 0;
    // Says `message` and ends with `status`.
    void failWith(ExitStatus status, const QString &message);
    // "board kitchen on the broker 127.0.0.1:1883", as messages name it.
    QString boardName() const;
    BrokerLink &link() { return m_link; }
    const TopicNames &names() const { return m_link.names(); }

private:
    void ready();
    void message(const QByteArray &topic, const QByteArray &payload, bool retained);

    BrokerLink &m_link;
    std::optional<QByteArray> m_availability;
    bool m_online = false;
};

} // namespace varnok::ctl
