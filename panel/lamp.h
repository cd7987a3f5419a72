#pragma once

#include <QColor>
#include <QPixmap>

namespace varnok {

// A lamp is painted over an LED of the board picture. Its three looks, all in pure red:
//  Design: a thin square outline, as the lamp shows before it is first switched;
//  On:     the whole square filled, with rounded corners, the LED lit;
//  Off:    a thin red ring with the picture's dark, unlit LED showing through it.
// On and off differ in shape and in fill, not in colour alone. The picture sets each LED in
// black: where a lit lamp covers it and an unlit one shows it, the two differ by over 3:1 in
// luminance, in greyscale and to eyes that see pure red as dark as a protanope does.
enum class LampState
{
    Design,
    On,
    Off
};

inline constexpr QColor LampColor{255, 0, 0};

inline constexpr int LampSize = 25;

// One look, drawn once: a status stream repaints lamps many times a second, and blitting a
// ready pixmap costs a fraction of stroking an antialiased ellipse each time.
QPixmap lampLook(LampState state, qreal devicePixelRatio);

} // namespace varnok
