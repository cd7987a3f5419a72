#include "lamp.h"

#include <QPainter>

namespace varnok {
namespace {

// Round enough that the lit square stays within the black around the LED.
constexpr qreal LitCornerRadius = 7;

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
        // The whole square, its corners rounded, over the black the LED sits in: a lit lamp is
        // told from an unlit one by its shape and by how much of the square it fills, not only
        // by its red.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(LampColor);
        painter.drawRoundedRect(QRectF(rect), LitCornerRadius, LitCornerRadius);
        break;
    case LampState::Off:
        // A thin ring on the rim of the LED's lens, so that the dark of the unlit LED inside it
        // and the black around it are what the eye takes in.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(LampColor, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(rect).adjusted(2.75, 2.75, -2.75, -2.75));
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
