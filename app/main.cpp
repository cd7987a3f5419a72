#include "brokerboards.h"
#include "clientid.h"
#include "commandline.h"
#include "controlpanel.h"
#include "displaycheck.h"
#include "firstpaint.h"
#include "layout.h"
#include "programmessage.h"
#include "quitonsignal.h"
#include "screenfit.h"
#include "windowgone.h"

#include <QApplication>
#include <QIcon>
#include <QScreen>

#include <memory>
#include <vector>

namespace {

// The icon is the desktop's business once the window is up: looking it up in the icon theme
// and decoding its pictures would only hold the window back.
void setIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 256}) {
        icon.addFile(
            QStringLiteral(":/assets/icons/hicolor/%1x%1/apps/varnok-panel.png").arg(size));
    }
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("varnok-panel"), icon));
}

} // namespace

int main(int argc, char *argv[])
{
    varnok::QuitOnSignal::blockQuitSignals();
    auto answer = varnok::answerCommandLine(argc, argv);
    if (const int *status = std::get_if<int>(&answer)) {
        return *status;
    }
    const varnok::PanelSettings settings = std::get<varnok::PanelSettings>(std::move(answer));
    if (const std::optional<QString> missing = varnok::missingDisplay(argc, argv)) {
        varnok::printProgramMessage(*missing);
        return 1;
    }
    // Named before the window exists: the X window class and a Wayland app id are taken from
    // these, and docks match them to the desktop entry.
    QApplication::setApplicationName(QStringLiteral("varnok-panel"));
    QApplication::setDesktopFileName(QStringLiteral("org.example.VarnokPanel"));
    // An application takes its own options out of the arguments it is given; a second one
    // needs them as they came.
    std::vector<char *> arguments;
    int qtArgc = argc;
    const auto makeApplication = [&] {
        arguments.assign(argv, argv + argc + 1);
        qtArgc = argc;
        return std::make_unique<QApplication>(qtArgc, arguments.data());
    };
    std::unique_ptr<QApplication> app = makeApplication();
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (const std::optional<varnok::ScreenFit> fit =
            screen ? varnok::fitToScreen(*screen, varnok::layout::WindowSize) : std::nullopt) {
        app.reset();
        qputenv("QT_SCALE_FACTOR", QByteArray::number(fit->scaleFactor, 'g', 6));
        app = makeApplication();
        varnok::printProgramMessage(fit->message);
    }

    // Before the window, which uses it; the client only starts once the window is up.
    std::optional<varnok::MosquittoLibrary> mosquitto;
    std::unique_ptr<varnok::BrokerBoards> boards;
    if (settings.broker) {
        mosquitto.emplace();
        QString problem;
        boards = varnok::BrokerBoards::connectTo(
            *settings.broker, varnok::uniqueClientId(QStringLiteral("varnok-panel")),
            settings.password, &problem);
        if (!boards) {
            varnok::printProgramMessage(problem);
            return 1;
        }
    }

    varnok::ControlPanel panel;
    if (boards) {
        panel.useBroker(*boards);
        varnok::afterFirstPaint(panel, [&boards] { boards->start(); });
    }
    varnok::QuitOnSignal quitOnSignal;
    QObject::connect(&quitOnSignal, &varnok::QuitOnSignal::requested, &panel, &QWidget::close);
    varnok::EndWithWindow endWithWindow(panel);
    app->installNativeEventFilter(&endWithWindow);
    varnok::afterFirstPaint(panel, &setIcon);
    panel.show();
    return app->exec();
}
