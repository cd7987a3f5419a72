#pragma once

#include "commandsender.h"
#include "error.h"
#include "lineassembler.h"
#include "serialcontrol.h"

#include <QString>

namespace varnok {

// What the actions read and switch on the window. The caption of Command1 is the port state and
// the lamps are the only record of the inputs and outputs, so the actions keep no copy of either.
class PanelView
{
public:
    virtual QString caption() const = 0;
    virtual void setCaption(const QString &caption) = 0;
    virtual QString portText() const = 0;
    virtual void setLamp(int index, bool on) = 0;
    virtual void reportError(const Error &error) = 0;

protected:
    ~PanelView() = default;
};

inline constexpr QStringView OpenCaption = u"Open";
inline constexpr QStringView CloseCaption = u"Close";

// The panel's behaviour: the four handlers and the procedures they share. A handler that meets
// an error stops at that step, so nothing after it happens, and the error is reported.
class PanelActions
{
public:
    // `pause` runs between a command's characters; it is Delay() but in tests.
    PanelActions(PanelView &view, SerialControl &port, Pause pause = &PanelActions::Delay);

    void Command1_Click();
    void OutOn_Click(qint16 index);
    void CmdOff_Click(qint16 index);
    void MSComm1_OnComm();
    // The device went away while open: the port is closed already.
    void MSComm1_Lost(const Error &error);

    void ShowInputs(const QString &chunk);
    void LedOn(qint16 index);
    void LedOff(qint16 index);
    static void Delay();

    const LineAssembler &lines() const { return m_lines; }

private:
    void fail(const Error &error);

    PanelView &m_view;
    SerialControl &m_port;
    Pause m_pause;
    LineAssembler m_lines;
};

} // namespace varnok
