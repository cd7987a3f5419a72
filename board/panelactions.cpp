#include "panelactions.h"

#include "commandsender.h"
#include "portfield.h"

namespace varnok {

PanelActions::PanelActions(PanelView &view, SerialControl &port, Pause pause)
    : m_view(view)
    , m_port(port)
    , m_pause(std::move(pause))
{}

void PanelActions::Command1_Click()
{
    if (m_view.caption() == OpenCaption) {
        const auto number = toPortNumber(m_view.portText());
        if (const auto *error = std::get_if<Error>(&number)) {
            return fail(*error);
        }
        if (const Failure failure = m_port.setCommPort(std::get<qint16>(number))) {
            return fail(*failure);
        }
        if (const Failure failure = m_port.setPortOpen(true)) {
            return fail(*failure);
        }
        m_lines.clear();
        m_view.setCaption(CloseCaption.toString());
    } else {
        if (const Failure failure = m_port.setPortOpen(false)) {
            return fail(*failure);
        }
        m_lines.clear();
        m_view.setCaption(OpenCaption.toString());
    }
}

void PanelActions::OutOn_Click(qint16 index)
{
    if (const Failure failure = sendOutputCommand(m_port, index, OutputAction::On, m_pause)) {
        return fail(*failure);
    }
    if (!m_port.reportsRelays()) {
        LedOn(static_cast<qint16>(index + InputCount));
    }
}

void PanelActions::CmdOff_Click(qint16 index)
{
    if (const Failure failure = sendOutputCommand(m_port, index, OutputAction::Off, m_pause)) {
        return fail(*failure);
    }
    if (!m_port.reportsRelays()) {
        LedOff(static_cast<qint16>(index + InputCount));
    }
}

void PanelActions::MSComm1_OnComm()
{
    if (m_port.CommEvent() == CommEvents::comEvReceive) {
        ShowInputs(m_port.Input());
    }
}

void PanelActions::MSComm1_Lost(const Error &error)
{
    m_lines.clear();
    m_view.setCaption(OpenCaption.toString());
    m_view.reportError(error);
}

void PanelActions::ShowInputs(const QString &chunk)
{
    const QByteArray bytes = chunk.toLatin1();
    m_lines.feed(bytes, [this](const InputStates &inputs) {
        for (qint16 lamp = 0; lamp < InputCount; ++lamp) {
            inputs[lamp] ? LedOn(lamp) : LedOff(lamp);
        }
    });
}

void PanelActions::LedOn(qint16 index)
{
    m_view.setLamp(index, true);
}

void PanelActions::LedOff(qint16 index)
{
    m_view.setLamp(index, false);
}

void PanelActions::Delay()
{
    commandPause();
}

void PanelActions::fail(const Error &error)
{
    // A step that failed because the device went away is reported by the loss notice that
    // follows, once, together with the caption going back to "Open".
    if (error.number == ErrorNumber::DeviceLost) {
        return;
    }
    m_view.reportError(error);
}

} // namespace varnok
