#pragma once

#include "brokeroptions.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace varnok {

// Reads the command line before the application (and so a display) exists: --help and
// --version are answered, an unknown option or a stray argument is refused. Qt's own options
// (-platform, -display, -style, ...) are left for QApplication. Returns the exit status when the
// program is to end at once.
//
// The broker, if one is named on the command line or in the user's config file, with the
// password from the password file or the environment.
struct PanelSettings
{
    std::optional<BrokerOptions> broker;
    std::optional<QByteArray> password;
};
std::variant<int, PanelSettings> answerCommandLine(int argc, char *argv[]);

// $XDG_CONFIG_HOME/varnok/panel.conf, ~/.config/varnok/panel.conf unless set.
QString panelConfigPath();

} // namespace varnok
