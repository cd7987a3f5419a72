#include "brokercommand.h"

#include "exitstatus.h"
#include "programmessage.h"

namespace varnok::ctl {

BrokerCommand::BrokerCommand(BrokerLink &link, QObject *parent)
    : Task(parent)
    , m_link(link)
{
    connect(&m_link, &BrokerLink::ready, this, &BrokerCommand::ready);
    connect(&m_link, &BrokerLink::received, this, &BrokerCommand::message);
    connect(&m_link, &BrokerLink::failed, this, [this](int exitCode, const QString &message) {
        if (!hasFinished()) {
            printProgramMessage(message);
            finish(exitCode);
        }
    });
}

void BrokerCommand::start()
{
    m_link.start(QStringList{names().availability()} + filters());
}

void BrokerCommand::failWith(ExitStatus status, const QString &message)
{
    if (!hasFinished()) {
        printProgramMessage(message);
        finish(exitCode(status));
    }
}

QString BrokerCommand::boardName() const
{
    return QStringLiteral("board %1 on the broker %2").arg(names().id, m_link.brokerName());
}

void BrokerCommand::ready()
{
    if (hasFinished() || m_online) {
        return;
    }
    if (!m_availability) {
        return failWith(ExitStatus::NoBridge,
                        QStringLiteral("No bridge announces %1: nothing is kept on %2 (is "
                                       "varnok-mqtt running with --id %3, and may this user read "
                                       "its topics?).")
                            .arg(boardName(), names().availability(), names().id));
    }
    if (*m_availability != OnlinePayload) {
        return failWith(ExitStatus::BoardOffline,
                        QStringLiteral("The %1 is offline, as its bridge says on %2.")
                            .arg(boardName(), names().availability()));
    }
    m_online = true;
    boardOnline();
}

void BrokerCommand::message(const QByteArray &topic, const QByteArray &payload, bool retained)
{
    if (hasFinished()) {
        return;
    }
    if (topic == names().availability().toUtf8()) {
        m_availability = payload;
        if (m_online && payload != OnlinePayload) {
            failWith(ExitStatus::BoardOffline,
                     QStringLiteral("The %1 went offline, as its bridge says on %2.")
                         .arg(boardName(), names().availability()));
        }
        return;
    }
    received(topic, payload, retained);
}

} // namespace varnok::ctl
