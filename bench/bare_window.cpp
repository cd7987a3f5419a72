// The floor for bench_panel's start-up rows: a bare QWidget of the panel's size and title, and
// nothing more, linked to Qt Widgets only. `--text` adds a label, a field and a button, the
// floor of a window that shows any text and takes any input at all. It runs until it is ended.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char *argv[])
{
    const bool text = argc > 1 && qstrcmp(argv[1], "--text") == 0;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Varnok Control Pannel"));
    window.setFixedSize(428, 395);
    if (text) {
        (new QLabel(QStringLiteral("Puerto Serial "), &window))->setGeometry(8, 368, 113, 25);
        (new QLineEdit(QStringLiteral("1"), &window))->setGeometry(96, 368, 25, 19);
        (new QPushButton(QStringLiteral("Open"), &window))->setGeometry(136, 368, 57, 21);
    }
    window.show();
    return app.exec();
}
