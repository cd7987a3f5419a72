#include "controlpanel.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("varnok-panel"));

    varnok::ControlPanel panel;
    panel.show();
    return app.exec();
}
