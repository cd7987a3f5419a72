// The floor for bench_panel's start-up rows: a bare QWidget of the panel's size and title, and
// nothing more, linked to Qt Widgets only. `bare_window <started-ns>`; `--text` adds one label
// and one button, the floor of a window that shows any text at all.
#include "startupreport.h"

#include <QLabel>
#include <QPushButton>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const qint64 startedNs = argc > 1 ? QByteArray(argv[1]).toLongLong() : 0;
    const bool text = argc > 2 && qstrcmp(argv[2], "--text") == 0;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Varnok Control Pannel"));
    window.setFixedSize(428, 395);
    if (text) {
        (new QLabel(QStringLiteral("Puerto Serial "), &window))->setGeometry(8, 368, 113, 25);
        (new QPushButton(QStringLiteral("Open"), &window))->setGeometry(136, 368, 57, 21);
    }
    return reportStartup(app, window, startedNs);
}
