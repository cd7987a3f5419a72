#pragma once

#include <QProxyStyle>

namespace varnok {

// The desktop's own style, with what the panel's small controls need on any palette, light or
// dark: a focused button or field is ringed in its text colour, two pixels wide, inside a pixel
// of black or white that stands out from what lies around it (the window, or the board picture
// under a relay button), and the port field always shows a frame that stands out from the window
// (3:1 in luminance at least).
class PanelStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Follows the application's style.
    PanelStyle();

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

} // namespace varnok
