#pragma once

#include <QSize>
#include <QString>

#include <optional>

class QScreen;

namespace varnok {

// A scale the window does not fit at: what to ask of Qt instead, and what to tell the user.
struct ScreenFit
{
    qreal scaleFactor; // for QT_SCALE_FACTOR
    QString message;
};

// Qt takes its scale factor once, when the application is made, and before that nothing knows
// the screen: so the application that reads the screen is the first one, and when the window
// is too large for the screen's free area at the scale asked for, the program makes a second
// one at the largest quarter step that fits (the steps the board is drawn for), no smaller than
// 1. Nothing when the window fits, or when no scale would.
std::optional<ScreenFit> fitToScreen(const QScreen &screen, QSize window);

} // namespace varnok
