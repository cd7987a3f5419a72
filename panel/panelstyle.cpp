#include "panelstyle.h"

#include "boardpicture.h"

#include <QPainter>
#include <QStyleOption>

#include <cmath>

namespace varnok {
namespace {

constexpr int RingWidth = 2;
constexpr double FrameContrast = 3.0;

// On the control's own edge, so that nothing inside it (the caption, the digits) loses room,
// and the ring meets both the control's face and what lies around it.
void drawRing(QPainter *painter, const QRect &rect, const QColor &colour, int w)
{
    painter->fillRect(rect.x(), rect.y(), rect.width(), w, colour);
    painter->fillRect(rect.x(), rect.bottom() - w + 1, rect.width(), w, colour);
    painter->fillRect(rect.x(), rect.y() + w, w, rect.height() - 2 * w, colour);
    painter->fillRect(rect.right() - w + 1, rect.y() + w, w, rect.height() - 2 * w, colour);
}

// Relative luminance of an sRGB colour and the contrast of two colours, as WCAG 2.1 has them.
double relativeLuminance(const QColor &colour)
{
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ring's outer pixel row meets what lies around the control: of black and white, the one
// that stands out from all of it best. Over the board picture that is the picture's pixels around
// the control (a relay card shades from mid to dark blue, which black does not stand out from at
// its dark end); elsewhere the window's colour.
QColor outerRingColour(const QWidget *widget, const QPalette &palette)
{
    QList<QColor> around;
    if (const auto *picture =
            widget ? qobject_cast<const BoardPicture *>(widget->parentWidget()) : nullptr) {
        around = picture->coloursAround(widget->geometry());
    }
    if (around.isEmpty()) {
        around << palette.color(QPalette::Window);
    }
    const auto worst = [&around](const QColor &ring) {
        double least = 21;
        for (const QColor &colour : around) {
            least = std::min(least, contrastRatio(ring, colour));
        }
        return least;
    };
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return worst(white) > worst(black) ? white : black;
}

// Two colours, as focus rings that must show on any background have: two rows in the control's
// text colour, which stands out from its face, inside one row as above.
void drawFocusRing(QPainter *painter, const QRect &rect, const QColor &text, const QWidget *widget,
                   const QPalette &palette)
{
    drawRing(painter, rect, outerRingColour(widget, palette), 1);
    drawRing(painter, rect.adjusted(1, 1, -1, -1), text, RingWidth);
}

// The colour nearest the window's own, toward its text, that stands out from the window.
QColor frameColour(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    for (int step = 1; step <= 20; ++step) {
        const double t = step / 20.0;
        const QColor mixed =
            QColor::fromRgbF(float(window.redF() + t * (text.redF() - window.redF())),
                             float(window.greenF() + t * (text.greenF() - window.greenF())),
                             float(window.blueF() + t * (text.blueF() - window.blueF())));
        if (contrastRatio(mixed, window) >= FrameContrast) {
            return mixed;
        }
    }
    return text;
}

} // namespace

PanelStyle::PanelStyle() = default;

void PanelStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButton && (option->state & State_HasFocus)) {
        drawFocusRing(painter, option->rect, option->palette.color(QPalette::ButtonText), widget,
                      option->palette);
    }
}

void PanelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                               QPainter *painter, const QWidget *widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_PanelLineEdit) {
        return;
    }
    // Some dark styles draw the field's frame in nearly the window's colour.
    if (option->state & State_HasFocus) {
        drawFocusRing(painter, option->rect, option->palette.color(QPalette::Text), widget,
                      option->palette);
    } else {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(frameColour(option->palette));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
}

} // namespace varnok
