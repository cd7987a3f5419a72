#include "displaycheck.h"

#include <QByteArrayView>

namespace varnok {
namespace {

// Qt takes its options with one dash or two, their values as the next argument.
bool isQtOption(QByteArrayView argument, QByteArrayView name)
{
    if (argument.startsWith("--")) {
        argument = argument.sliced(1);
    }
    return argument.startsWith('-') && argument.sliced(1) == name;
}

} // namespace

std::optional<QString> missingDisplay(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return std::nullopt;
    }
    for (int i = 1; i + 1 < argc; ++i) {
        if (isQtOption(argv[i], "platform") || isQtOption(argv[i], "display")) {
            return std::nullopt;
        }
    }
    return QStringLiteral("The panel needs a desktop session, and neither DISPLAY nor "
                          "WAYLAND_DISPLAY is set (on a machine without a screen, try "
                          "xvfb-run varnok-panel; over SSH, connect with ssh -X)");
}

} // namespace varnok
