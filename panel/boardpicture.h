#pragma once

#include "lamp.h"
#include "protocol.h"

#include <QPixmap>
#include <QWidget>

#include <array>

namespace varnok {

// Picture1: the board picture with the eight lamps painted over its LEDs. The lamps are not
// widgets, so the buttons on the picture always stay above them and clicks never reach them.
class BoardPicture : public QWidget
{
    Q_OBJECT

public:
    explicit BoardPicture(QWidget *parent = nullptr);

    void setLamp(int index, LampState state);
    LampState lamp(int index) const { return m_lamps.at(index); }
    static QRect lampRect(int index);
    const QPixmap &board() const { return m_board; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_board;
    std::array<LampState, LampCount> m_lamps{};
};

} // namespace varnok
