#include "lamp.h"

#include <QPainter>

namespace varnok {
namespace {

void paintLamp(QPainter &painter, const QRect &rect, LampState state)
{
    painter.save();
    switch (state) {
    case LampState::Design:
        painter.setPen(QPen(LampColor, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5));
        break;
    case LampState::On:
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(LampColor, 1));
        painter.setBrush(LampColor);
        painter.drawEllipse(QRectF(rect).adjusted(1, 1, -1, -1));
        break;
    case LampState::Off:
        // A thin ring, so that the dark of the unlit LED inside it is what the eye takes in.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(LampColor, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(rect).adjusted(2, 2, -2, -2));
        break;
    }
    painter.restore();
}

} // namespace

QPixmap lampLook(LampState state, qreal devicePixelRatio)
{
    QPixmap look(QSize(LampSize, LampSize) * devicePixelRatio);
    look.setDevicePixelRatio(devicePixelRatio);
    look.fill(Qt::transparent);
    QPainter painter(&look);
    paintLamp(painter, QRect(0, 0, LampSize, LampSize), state);
    return look;
}

} // namespace varnok
