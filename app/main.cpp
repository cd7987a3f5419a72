#include "controlpanel.h"
#include "quitonsignal.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

namespace {

// The program's options, as Qt programs have them. --help and --version are answered from the
// bare arguments before the application is made, so they need no display.
void describeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Control panel for the Varnok serial relay board. Type the port number, "
                       "click Open, and switch the relays; port 0 is a built-in demo board."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Qt's own options are single-dash words: -reverse is not -r -e -v -e -r -s -e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

void answerHelpAndVersion(int &argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser parser;
    describeOptions(parser);
    // Options it does not know may be Qt's own (-platform, -style, ...), taken by QApplication.
    parser.parse(arguments);
    const bool help =
        parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"));
    if (!help && !parser.isSet(QStringLiteral("version"))) {
        return;
    }
    // A core application gives the usage line the program's name, and opens no display.
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnok-panel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNOK_VERSION));
    help ? parser.showHelp() : parser.showVersion();
}

// What is left once QApplication has taken its own options: anything else is refused.
void refuseUnknownOptions(const QApplication &app)
{
    QCommandLineParser parser;
    describeOptions(parser);
    parser.process(app);
}

} // namespace

int main(int argc, char *argv[])
{
    varnok::QuitOnSignal::blockQuitSignals();
    answerHelpAndVersion(argc, argv);
    QApplication app(argc, argv);
    refuseUnknownOptions(app);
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
