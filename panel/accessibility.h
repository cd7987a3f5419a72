#pragma once

#include "lamp.h"
#include "protocol.h"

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
// every change is announced once. Changes that come close together, such as a relay and the
// status line that follows it, are told in one message: a screen reader would cut a message
// short to speak the next, and its queue overflows when each change is told many times.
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
    // Before the relays' buttons are made: their descriptions are then read from this.
    static void describeRelayButtons();

    // After lamp `index` was set; lamps set again to the state they had are not announced.
    // The inputs' lamps are set only from a status line.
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
    void announce();

    BoardPicture &m_picture;
    // The On buttons, then the Off buttons.
    std::array<QPushButton *, 2 * OutputCount> m_buttons{};
    Announcer *m_announcer;
    QTimer m_gather;
    // The lamps as last announced.
    std::array<LampState, LampCount> m_told{};
    // Each button's description as screen readers were last told it.
    std::array<QString, 2 * OutputCount> m_described;
    QString m_portNews;
    qint16 m_port = 0;
    bool m_open = false;
    bool m_statusSinceOpen = false;
};

} // namespace varnok
