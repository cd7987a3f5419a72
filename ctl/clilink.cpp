#include "clilink.h"

#include "console.h"
#include "programmessage.h"

namespace varnok::ctl {

CliLink::CliLink(PortChoice port, QObject *parent)
    : QObject(parent)
    , m_choice(std::move(port))
{
    if (const auto *number = std::get_if<qint16>(&m_choice)) {
        m_name = QStringLiteral("Port %1").arg(*number);
    } else {
        m_name = std::get<QString>(m_choice);
    }
    connect(&m_port, &BoardPort::received, this, &CliLink::readReceived);
    connect(&m_port, &BoardPort::lost, this, &CliLink::lost);
    connect(&m_port, &BoardPort::unlocked, this, &printProgramMessage);
}

Failure CliLink::open()
{
    if (Failure failure = m_port.open(m_choice)) {
        return failure;
    }
    m_port.discardInput();
    m_lines.restart();
    m_name = m_port.description();
    return {};
}

Failure CliLink::send(int relay, OutputAction action)
{
    return m_port.send(relay - 1, action);
}

void CliLink::readReceived(const QByteArray &bytes)
{
    m_lines.feed(
        bytes, [this](const InputStates &inputs) { emit inputsRead(inputs); },
        [this](QByteArrayView line) {
            if (const std::optional<QString> note = m_skipped.count(m_name, line)) {
                printProgramMessage(*note);
            }
        });
}

} // namespace varnok::ctl
