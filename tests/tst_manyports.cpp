// The panel on a machine with 41 serial ports and a 16 point desktop font, on a private X server
// with a 1366 x 768 screen: the real port listing over real pseudo-terminals named as serial
// ports (manyports.h), the real window and its real error dialog.
#include "controlpanel.h"
#include "manyports.h"
#include "patience.h"
#include "portmap.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolTip>

#include <csignal>
#include <optional>
#include <sys/wait.h>

using namespace varnok;
using varnok::testing::Patience;

namespace {

QStringList portNames()
{
    QStringList names{QStringLiteral("ttyS0"), QStringLiteral("ttyS1"), QStringLiteral("ttyS2"),
                      QStringLiteral("ttyS3"), QStringLiteral("ttyUSB0")};
    for (int i = 0; names.size() < 41; ++i) {
        names << QStringLiteral("ttyACM%1").arg(i);
    }
    return names;
}

// Why the machine cannot run these tests, when it cannot.
QString &unavailable()
{
    static QString why;
    return why;
}

// A private X server, started with the process as the ports are, before any thread.
class XServer
{
public:
    QByteArray start(const char *screen)
    {
        int report[2];
        if (::pipe(report) != 0) {
            return {};
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(report[0]);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 2);
            const QByteArray fd = QByteArray::number(report[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-nolisten", "tcp", "-screen",
                     "0", screen, static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(report[1]);
        QByteArray number;
        char c = 0;
        while (m_pid > 0 && ::read(report[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(report[0]);
        return number.isEmpty() ? QByteArray() : ':' + number;
    }
    ~XServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

// The lines the label shows, laid out as the label lays out its text, at its width.
QStringList shownLines(const QLabel *label)
{
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label->contentsRect().width());
        lines << label->text()
                     .mid(line.textStart(), line.textLength())
                     .remove(QChar(0x2060))
                     .replace(QChar::Nbsp, u' ');
    }
    layout.endLayout();
    return lines;
}

} // namespace

class TestManyPorts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!unavailable().isEmpty()) {
            QSKIP(qPrintable(unavailable()));
        }
        QCOMPARE(systemSerialPorts().size(), 41);
    }

    // The listing waits until the window is on the screen (a screen reader is told when it
    // comes: tst_accessibility hears it), and it holds every port under its number.
    void listingComesOnceTheWindowIsUp()
    {
        ControlPanel window;
        auto *field = window.findChild<QLineEdit *>(QStringLiteral("Text1"));
        std::optional<QString> atFirstPaint;
        struct FirstPaint : QObject
        {
            std::function<void()> seen;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint && seen) {
                    std::exchange(seen, nullptr)();
                }
                return false;
            }
        } firstPaint;
        firstPaint.seen = [&] { atFirstPaint = field->accessibleDescription(); };
        window.installEventFilter(&firstPaint);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(atFirstPaint.has_value(), Patience);
        QCOMPARE(*atFirstPaint, QString());
        QTRY_COMPARE_WITH_TIMEOUT(field->accessibleDescription(),
                                  QStringLiteral("Type a port number and press Return: 0 is the "
                                                 "built-in demo board, 1 to 41 are this "
                                                 "computer's 41 serial ports. F4 lists them."),
                                  Patience);
    }

    // With 41 ports and a large font, the field's tooltip shows the first of them, whole, and
    // fits the screen; F4 sets out all 41 in the dialog's details, which fit it too.
    void portsFitTheScreen()
    {
        ControlPanel window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *field = window.findChild<QLineEdit *>(QStringLiteral("Text1"));
        field->setFocus();
        const QRect screen = window.screen()->availableGeometry();
        const auto fits = [&](const QWidget *shown) {
            return screen.contains(shown->frameGeometry());
        };
        const QPoint at = field->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, field->mapToGlobal(at));
        QApplication::sendEvent(field, &help);
        QWidget *tip = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (tip = [] {
                for (QWidget *shown : QApplication::topLevelWidgets()) {
                    if (shown->inherits("QTipLabel") && shown->isVisible()) {
                        return shown;
                    }
                }
                return static_cast<QWidget *>(nullptr);
            }()),
            Patience);
        QVERIFY2(fits(tip), qPrintable(QStringLiteral("%1x%2").arg(tip->width()).arg(tip->height())));
        const QStringList lines = QToolTip::text().split(u'\n');
        for (const QString &pair : numberedPorts(systemSerialPorts()).first(7)) {
            QVERIFY2(lines.contains(pair), qPrintable(pair));
        }
        QVERIFY(lines.contains(QStringLiteral("and 34 more")));
        QToolTip::hideText();

        QTest::keyClick(field, Qt::Key_F4);
        QMessageBox *box = window.findChild<QMessageBox *>(QStringLiteral("portList"));
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QTRY_VERIFY_WITH_TIMEOUT(fits(box), Patience);
        auto *details = box->findChild<QTextEdit *>();
        QVERIFY(details && details->isVisible());
        QCOMPARE(details->toPlainText().split(u'\n').filter(QStringLiteral(" = ")),
                 numberedPorts(systemSerialPorts()));
        box->close();
    }

    // A number that names no port, with 41 of them to list: the dialog stays on the screen, OK
    // and all, each port's number on one line with its path, the rest counted and set out in
    // full under Show Details, and the message copied as it is written.
    void refusalStaysOnTheScreen()
    {
        ControlPanel window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(QStringLiteral("77"));
        window.findChild<QPushButton *>(QStringLiteral("Command1"))->click();
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = window.findChild<QMessageBox *>()) && box->isVisible(),
                                 Patience);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->text(), QStringLiteral("Error 201"));

        const QRect screen = box->screen()->availableGeometry();
        QTRY_VERIFY2_WITH_TIMEOUT(screen.contains(box->frameGeometry()),
                                  qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                                                 .arg(box->frameGeometry().x())
                                                 .arg(box->frameGeometry().y())
                                                 .arg(box->frameGeometry().width())
                                                 .arg(box->frameGeometry().height())
                                                 .arg(screen.width())
                                                 .arg(screen.height())),
                                  Patience);
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        QVERIFY(ok && ok->isVisible());
        QVERIFY(screen.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));

        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(label);
        const QStringList devices = systemSerialPorts();
        const QStringList lines = shownLines(label);
        const QString shown = lines.join(QString());
        QVERIFY2(shown.contains(QStringLiteral(" and 33 more.")), qPrintable(lines.join(u'|')));
        for (const QString &pair : numberedPorts(devices).first(8)) {
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                                 [&](const QString &line) { return line.contains(pair); }),
                     qPrintable(pair + QStringLiteral(" split in: ") + lines.join(u'|')));
        }
        QVERIFY(!shown.contains(QStringLiteral("9 = ")));

        const QString message = refusedPortNumber(77, devices).message;
        QCOMPARE(box->detailedText().split(u'\n'),
                 QStringList{QStringLiteral("There is no port 77. Serial ports found:")}
                     << numberedPorts(devices)
                     << QStringLiteral("Port 0 opens the built-in demo board."));

        // Selected with the keyboard and copied, as a user takes it into a bug report.
        label->setFocus();
        QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(),
                                  withShortPortLists(message, 8), Patience);
        box->close();
    }
};

int main(int argc, char *argv[])
{
    // Before any thread: the namespace, the ports and the X server.
    ManyPorts ports;
    unavailable() = ports.seeAs(portNames());
    XServer server;
    if (unavailable().isEmpty()) {
        const QByteArray display = server.start("1366x768x24");
        if (display.isEmpty()) {
            unavailable() = QStringLiteral("Xvfb did not start (Debian: xvfb)");
        }
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    QFont desktop = QApplication::font();
    desktop.setPointSize(16);
    QApplication::setFont(desktop);
    TestManyPorts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_manyports.moc"
