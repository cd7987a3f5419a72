#pragma once

#include "lamp.h"
#include "protocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>

class QPushButton;

namespace varnok {

class Announcer;
class BoardPicture;

// What the lamps and the port show, in words for screen readers. Each relay's buttons describe
// that relay and the inputs, so the states can be read from the control the user is on, and
// every change is announced, shortly ("Relay 1 on."), as soon as it is made. A screen reader
// cuts a message short to speak the next, so changes that come faster than speech are not
// told one by one: once they stop, one message tells the state every lamp they touched ended
// in, even where that is the state it started from.
//
// The buttons' descriptions are read when asked for, and a screen reader is told that one
// changed only when that button gets the focus, just before it reads it: a change told for
// the focused control would reach the screen reader without its words (this Qt sends the
// control instead of the text), and a change told for all eight buttons at every lamp would
// flood it.
class AccessibleState : public QObject
{
    Q_OBJECT

public:
    using Buttons = std::array<QPushButton *, OutputCount>;

    AccessibleState(QWidget *window, BoardPicture &picture, const Buttons &outOn,
                    const Buttons &cmdOff);
    // Before the window's controls are made: the window and the relays' buttons are then
    // described by this.
    static void describeControls();

    // Before the press of one of `output`'s buttons is handled: the relay's lamp, when it is
    // set, is told even if it shows what it showed.
    void relayPressed(int output);
    // After lamp `index` was set. A relay's lamp is told if it changed or was pressed; an
    // input's lamp is set at every status line and is told only if it changed.
    void lampSet(int index);
    // After the port button's caption has changed, with the port it opened or closed.
    void captionChanged(const QString &caption, qint16 port, bool open);

    // Whether a status line has come since the port was opened; empty while it is closed.
    QString statusLineNote() const;
    // What `button`, one of the relays' buttons, tells: its relay and the inputs.
    QString description(const QPushButton *button) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int buttonIndex(const QObject *button) const;
    QString relayDescription(int output) const;
    void changed();
    void announce();

    BoardPicture &m_picture;
    // The On buttons, then the Off buttons.
    std::array<QPushButton *, 2 * OutputCount> m_buttons{};
    Announcer *m_announcer;
    // Gathers what comes with a change, such as the board's answer to a command.
    QTimer m_gather;
    // Runs while changes come faster than they can be told.
    QTimer m_settle;
    QElapsedTimer m_sinceMessage;
    // The lamps as last announced, and those to tell in the next message.
    std::array<LampState, LampCount> m_told{};
    std::array<bool, LampCount> m_touched{};
    std::array<bool, OutputCount> m_pressed{};
    // Each button's description as screen readers were last told it.
    std::array<QString, 2 * OutputCount> m_described;
    QString m_portNews;
    qint16 m_port = 0;
    bool m_open = false;
    bool m_statusSinceOpen = false;
};

} // namespace varnok
