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
    // The picture as it is drawn now, in the screen's pixels: rendered for the screen's ratio
    // (1, 1.25, 1.5, 1.75 or 2), or smoothly scaled to any other.
    const QPixmap &board() const;
    // What the lamps show, in words, for screen readers.
    QString lampDescription() const;
    // The picture's colours in the one-pixel frame just around `rect` (on the picture, in its
    // own pixels), where a control over it meets it.
    QList<QColor> coloursAround(const QRect &rect) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void loadBoard() const;
    // Each look is drawn when it is first shown.
    const QPixmap &look(LampState state);

    mutable QPixmap m_board;
    // The picture in its own pixels, read when first asked for its colours.
    mutable QImage m_samples;
    std::array<QPixmap, 3> m_looks;
    std::array<LampState, LampCount> m_lamps{};
};

} // namespace varnok
