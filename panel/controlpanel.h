#pragma once

#include "boardpicture.h"
#include "error.h"
#include "panelactions.h"
#include "portfieldtext.h"
#include "portrouter.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace varnok {

class AccessibleState;
class BrokerBoards;
class BrokerPort;
class MSComm;

// The program's one window. It places the controls, paints the lamps and hands every click and
// port notification to the panel's actions; the behaviour itself lives in PanelActions.
class ControlPanel : public QWidget, private PanelView
{
    Q_OBJECT

public:
    // Where errors are shown to the user; tests replace it to see reports without a dialog.
    using ErrorReport = std::function<void(const Error &)>;

    explicit ControlPanel(QWidget *parent = nullptr);
    ~ControlPanel() override;

    static void Delay();
    void setErrorReport(ErrorReport report);
    // The machine's own ports, numbered from 1; systemSerialPorts() unless set.
    void setLocalPorts(std::function<QStringList()> devices);
    // The boards announced on this broker become ports, numbered after the machine's own.
    void useBroker(BrokerBoards &boards);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void Command1_Click();
    void OutOn_Click(qint16 index);
    void CmdOff_Click(qint16 index);
    void MSComm1_OnComm();

    QString caption() const override;
    void setCaption(const QString &caption) override;
    QString portText() const override;
    void setLamp(int index, bool on) override;
    void reportError(const Error &error) override;

    // The constructor's steps, in this order.
    void placeRelayButtons();
    void placePortControls();
    void setDesignedTabOrder();
    void styleControls();
    void connectHandlers();

    void showErrorDialog(const Error &error);
    void showNotice(const QString &message);
    OfferedPorts offeredPorts() const;
    void refreshPortListing();
    void showPortList();

    BoardPicture *m_picture;
    std::array<QPushButton *, OutputCount> m_outOn{};
    std::array<QPushButton *, OutputCount> m_cmdOff{};
    QLabel *m_label1;
    QLineEdit *m_text1;
    QLabel *m_label2;
    QPushButton *m_command1;
    MSComm *m_comm;
    AccessibleState *m_accessibleState = nullptr;
    PortRouter m_router;
    BrokerBoards *m_boards = nullptr;
    BrokerPort *m_remote = nullptr;
    PanelActions m_actions;
    ErrorReport m_report;
    // The dialog that tells a set the broker refused, while it is up.
    QPointer<QMessageBox> m_refusal;
    bool m_painted = false;
};

} // namespace varnok
