#pragma once

#include <QWidget>

#include <functional>

namespace varnok {

// Runs `then` from the event loop once `window` has been painted for the first time: the
// window and all its children are painted in one go, so the work waits until the user has
// the whole window in front of them.
void afterFirstPaint(QWidget &window, std::function<void()> then);

} // namespace varnok
