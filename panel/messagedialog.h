#pragma once

#include <QMessageBox>

namespace varnok {

// The panel's dialogs for errors and notices: window-modal and not waited for, the message
// selectable and copyable for a bug report, device paths and "7 = /dev/ttyACM1" never split
// over two lines, and a long list of ports shortened so that the dialog stays on the screen,
// with the whole message under Show Details.
QMessageBox *openMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                         const QString &text, const QString &message);

// The message as the dialog lays it out: no line break inside a device path or between a port
// number and its path.
QString withUnbrokenPaths(const QString &message);

} // namespace varnok
