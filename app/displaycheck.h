#pragma once

#include <QString>

#include <optional>

namespace varnok {

// Qt's default platform needs an X display or a Wayland compositor, and aborts the program when
// it finds neither. Told before any application exists: the sentence that says what the panel
// needs, when no platform is named (QT_QPA_PLATFORM, -platform), no display is given (-display)
// and neither DISPLAY nor WAYLAND_DISPLAY is set. A platform the user names is left to Qt.
std::optional<QString> missingDisplay(int argc, char *argv[]);

} // namespace varnok
