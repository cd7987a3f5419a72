#include "boardpicture.h"

#include "layout.h"

#include <QPaintEvent>
#include <QPainter>

namespace varnok {

BoardPicture::BoardPicture(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    loadBoard();
    setAccessibleName(QStringLiteral("Board"));
    setAccessibleDescription(lampDescription());
}

void BoardPicture::loadBoard()
{
    const bool sharp = devicePixelRatioF() > 1.0;
    if (!m_board.isNull() && sharp == (m_board.devicePixelRatio() > 1.0)) {
        return;
    }
    m_board = QPixmap(sharp ? QStringLiteral(":/assets/board@2x.png")
                            : QStringLiteral(":/assets/board.png"));
    m_board.setDevicePixelRatio(sharp ? 2.0 : 1.0);
}

QString BoardPicture::lampDescription() const
{
    const auto states = [this](int first) {
        QStringList words;
        for (int i = 0; i < 4; ++i) {
            const LampState state = m_lamps[first + i];
            words << QStringLiteral("%1 %2").arg(i + 1).arg(
                         state == LampState::On    ? QStringLiteral("on")
                         : state == LampState::Off ? QStringLiteral("off")
                                                   : QStringLiteral("not set"));
        }
        return words.join(QStringLiteral(", "));
    };
    return QStringLiteral("Inputs: %1. Outputs: %2.").arg(states(0), states(InputCount));
}

void BoardPicture::setLamp(int index, LampState state)
{
    if (index < 0 || index >= LampCount) {
        return;
    }
    const LampState before = m_lamps[index];
    m_lamps[index] = state;
    update(lampRect(index));
    if (before != state) {
        setAccessibleDescription(lampDescription());
    }
}

QRect BoardPicture::lampRect(int index)
{
    return layout::Led.at(index);
}

void BoardPicture::paintEvent(QPaintEvent *event)
{
    loadBoard();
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
