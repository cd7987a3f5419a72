#include "boardpicture.h"

#include "layout.h"

#include <QPaintEvent>
#include <QPainter>

namespace varnok {

BoardPicture::BoardPicture(QWidget *parent)
    : QWidget(parent)
    , m_board(QStringLiteral(":/assets/board.png"))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BoardPicture::setLamp(int index, LampState state)
{
    if (index < 0 || index >= LampCount) {
        return;
    }
    m_lamps[index] = state;
    update(lampRect(index));
}

QRect BoardPicture::lampRect(int index)
{
    return layout::Led.at(index);
}

void BoardPicture::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
    painter.drawPixmap(0, 0, m_board);
    for (int i = 0; i < LampCount; ++i) {
        if (event->region().intersects(lampRect(i))) {
            paintLamp(painter, lampRect(i), m_lamps[i]);
        }
    }
}

} // namespace varnok
