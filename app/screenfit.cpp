#include "screenfit.h"

#include <QScreen>

#include <cmath>

namespace varnok {
namespace {

// Room for a window manager's title bar and borders, in the screen's own pixels: they are not
// known before the window is shown, and they do not grow with Qt's scale.
constexpr QSize FrameAllowance{16, 40};
constexpr qreal Step = 0.25;

bool fits(QSize window, qreal ratio, QSize room)
{
    return std::ceil(window.width() * ratio) + FrameAllowance.width() <= room.width() &&
           std::ceil(window.height() * ratio) + FrameAllowance.height() <= room.height();
}

QString scaleText(qreal ratio)
{
    return QString::number(ratio, 'g', 4);
}

} // namespace

std::optional<ScreenFit> fitToScreen(const QScreen &screen, QSize window)
{
    const qreal ratio = screen.devicePixelRatio();
    const QSize room = (QSizeF(screen.availableGeometry().size()) * ratio).toSize();
    if (ratio <= 1 || fits(window, ratio, room)) {
        return std::nullopt;
    }
    qreal fitting = std::floor(ratio / Step) * Step;
    if (fitting == ratio) {
        fitting -= Step;
    }
    while (fitting > 1 && !fits(window, fitting, room)) {
        fitting -= Step;
    }
    fitting = qMax<qreal>(fitting, 1);
    // The ratio is Qt's factor times the screen's own; only Qt's is ours to set.
    bool set = false;
    const qreal asked = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&set);
    const qreal factor = (set && asked > 0 ? asked : 1) * fitting / ratio;
    return ScreenFit{factor,
                     QStringLiteral("The window does not fit the screen's %1 x %2 free pixels "
                                    "at scale %3; it is shown at scale %4")
                         .arg(room.width())
                         .arg(room.height())
                         .arg(scaleText(ratio), scaleText(fitting))};
}

} // namespace varnok
