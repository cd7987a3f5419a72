#include "controlpanel.h"
#include "quitonsignal.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    varnok::QuitOnSignal::blockQuitSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("varnok-panel"));
    QApplication::setDesktopFileName(QStringLiteral("org.example.VarnokPanel"));
    QIcon icon;
    for (const int size : {16, 32, 48, 256}) {
        icon.addFile(
            QStringLiteral(":/assets/icons/hicolor/%1x%1/apps/varnok-panel.png").arg(size));
    }
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("varnok-panel"), icon));

    varnok::ControlPanel panel;
    varnok::QuitOnSignal quitOnSignal;
    QObject::connect(&quitOnSignal, &varnok::QuitOnSignal::requested, &panel, &QWidget::close);
    panel.show();
    return app.exec();
}
