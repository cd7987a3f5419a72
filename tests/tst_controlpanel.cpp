#include "boardpicture.h"
#include "controlpanel.h"
#include "mscomm.h"
#include "pty.h"
#include "testportmap.h"

#include <QAccessible>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtEndian>
#include <QTest>

using namespace std::chrono_literals;
using namespace varnok;

namespace {

// The window with its port pointed at a pty and its error reports collected.
struct Panel
{
    Panel()
    {
        window.setErrorReport([this](const Error &error) { errors << error; });
        port()->setPortMap(mapTo({pty.slavePath()}));
        window.show();
    }

    template <typename T = QWidget>
    T *child(const QString &name) const
    {
        return window.findChild<T *>(name);
    }
    MSComm *port() const { return child<MSComm>(QStringLiteral("MSComm1")); }
    BoardPicture *picture() const { return child<BoardPicture>(QStringLiteral("Picture1")); }
    QPushButton *button(const QString &name) const { return child<QPushButton>(name); }
    QString caption() const { return button(QStringLiteral("Command1"))->text(); }
    void click(const QString &name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    void setPortText(const QString &text)
    {
        child<QLineEdit>(QStringLiteral("Text1"))->setText(text);
    }
    QList<LampState> lamps() const
    {
        QList<LampState> states;
        for (int i = 0; i < LampCount; ++i) {
            states << picture()->lamp(i);
        }
        return states;
    }
    void open()
    {
        click(QStringLiteral("Command1"));
        QCOMPARE(caption(), QStringLiteral("Close"));
    }

    Pty pty;
    ControlPanel window;
    QList<Error> errors;
};

QList<LampState> allLamps(LampState state)
{
    return QList<LampState>(LampCount, state);
}

} // namespace

class TestControlPanel : public QObject
{
    Q_OBJECT

private slots:
    void window();
    void geometry_data();
    void geometry();
    void offButtonsLieOverTheSharedRow();
    void startState();
    void tabOrder();
    void picture();
    void lampLooksDiffer();
    void buttonsSendTheirCommand_data();
    void buttonsSendTheirCommand();
    void onTwiceSendsTwice();
    void statusLinesSetInputLamps();
    void openCloseReopenKeepsLamps();
    void errors_data();
    void errors();
    void farEndClosedWhileOpen();
    void portFieldTooltipListsPorts();
    void lampsAreDescribedForScreenReaders();
};

void TestControlPanel::window()
{
    Panel p;
    QCOMPARE(p.window.windowTitle(), QStringLiteral("Varnok Control Pannel"));
    QCOMPARE(p.window.size(), QSize(428, 395));
    QCOMPARE(p.window.minimumSize(), p.window.maximumSize());
    QVERIFY(p.window.findChildren<QMenuBar *>().isEmpty());
    QVERIFY(p.window.isWindow());
}

void TestControlPanel::geometry_data()
{
    // Name, parent, caption, and the designed position in twips.
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("twips");
    const auto row = [](const char *name, const char *parent, const char *text, int left, int top,
                        int width, int height) {
        QTest::newRow(name) << QString::fromLatin1(parent) << QString::fromLatin1(text)
                            << QRect(left, top, width, height);
    };
    row("Picture1", "", "", 120, 120, 6135, 5295);
    row("Label1", "", "www.varnok.example", 4440, 5520, 1815, 255);
    row("Text1", "", "1", 1440, 5520, 375, 285);
    row("Label2", "", "Puerto Serial ", 120, 5520, 1695, 375);
    row("Command1", "", "Open", 2040, 5520, 855, 315);
    row("OutOn0", "Picture1", "On", 4080, 840, 735, 375);
    row("OutOn1", "Picture1", "On", 4080, 1800, 735, 375);
    row("OutOn2", "Picture1", "On", 4080, 2760, 735, 375);
    row("OutOn3", "Picture1", "On", 4080, 3840, 735, 375);
    row("CmdOff0", "Picture1", "Off", 4080, 1200, 735, 375);
    row("CmdOff1", "Picture1", "Off", 4080, 2160, 735, 375);
    row("CmdOff2", "Picture1", "Off", 4080, 3120, 735, 375);
    row("CmdOff3", "Picture1", "Off", 4080, 4200, 735, 375);
}

void TestControlPanel::geometry()
{
    QFETCH(QString, parent);
    QFETCH(QString, text);
    QFETCH(QRect, twips);
    Panel p;
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    QWidget *widget = p.child(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->parentWidget()->objectName(), parent.isEmpty() ? QString() : parent);
    if (parent.isEmpty()) {
        QCOMPARE(widget->parentWidget(), &p.window);
    }
    const QRect pixels(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15);
    QCOMPARE(widget->geometry(), pixels);
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->text(), text);
    } else if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), text);
    } else if (auto *field = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(field->text(), text);
    }
}

void TestControlPanel::offButtonsLieOverTheSharedRow()
{
    Panel p;
    for (int k = 0; k < OutputCount; ++k) {
        QWidget *on = p.button(QStringLiteral("OutOn%1").arg(k));
        QWidget *off = p.button(QStringLiteral("CmdOff%1").arg(k));
        QCOMPARE(off->geometry().top(), on->geometry().bottom());
        const QPoint shared(off->geometry().center().x(), off->geometry().top());
        QCOMPARE(p.picture()->childAt(shared), off);
    }
}

void TestControlPanel::startState()
{
    Panel p;
    QCOMPARE(p.caption(), QStringLiteral("Open"));
    QCOMPARE(p.child<QLineEdit>(QStringLiteral("Text1"))->text(), QStringLiteral("1"));
    QCOMPARE(p.lamps(), allLamps(LampState::Design));
    QVERIFY(!p.port()->PortOpen());
    const QFont font = p.child<QLabel>(QStringLiteral("Label2"))->font();
    QCOMPARE(font.family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(font.pointSizeF(), 9.75);
    QCOMPARE(font.weight(), QFont::Normal);
    QVERIFY(!font.italic());
    QVERIFY(p.pty.readFor(100ms).isEmpty());
}

void TestControlPanel::tabOrder()
{
    Panel p;
    const QStringList expected{"OutOn0",  "OutOn1",  "OutOn2",  "OutOn3", "CmdOff0",
                               "CmdOff1", "CmdOff2", "CmdOff3", "Text1",  "Command1"};
    QStringList order;
    QWidget *widget = p.child(expected.first());
    do {
        if (widget->focusPolicy() & Qt::TabFocus) {
            order << widget->objectName();
        }
        widget = widget->nextInFocusChain();
    } while (widget != p.child(expected.first()));
    QCOMPARE(order, expected);
}

void TestControlPanel::picture()
{
    QFile file(QStringLiteral(":/assets/board.png"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.read(26);
    QCOMPARE(header.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(qFromBigEndian<quint32>(header.constData() + 16), 408u);
    QCOMPARE(qFromBigEndian<quint32>(header.constData() + 20), 349u);
    QCOMPARE(int(header[24]), 8); // bits per sample
    QCOMPARE(int(header[25]), 2); // RGB, no alpha: 24 bits a pixel

    Panel p;
    const QImage board = p.picture()->board().toImage();
    QCOMPARE(board.size(), QSize(408, 349));
    QVERIFY(!board.hasAlphaChannel());
    // Each lamp sits on a drawn LED: its middle is the red of an LED lens.
    for (int i = 0; i < LampCount; ++i) {
        const QPoint centre = BoardPicture::lampRect(i).center();
        for (int dy = -5; dy <= 5; ++dy) {
            for (int dx = -5; dx <= 5; ++dx) {
                const QColor c = board.pixelColor(centre + QPoint(dx, dy));
                QVERIFY2(c.red() > c.green() + 40 && c.red() > c.blue() + 40,
                         qPrintable(QStringLiteral("lamp %1 at %2,%3").arg(i).arg(dx).arg(dy)));
            }
        }
    }
}

void TestControlPanel::lampLooksDiffer()
{
    Panel p;
    QVERIFY(QTest::qWaitForWindowExposed(&p.window));
    const QRect lamp = BoardPicture::lampRect(6);
    const auto grabLamp = [&] { return p.picture()->grab(lamp).toImage(); };
    const QImage design = grabLamp();
    p.picture()->setLamp(6, LampState::On);
    const QImage on = grabLamp();
    p.picture()->setLamp(6, LampState::Off);
    const QImage off = grabLamp();
    QVERIFY(on != off);
    QVERIFY(on != design);
    QVERIFY(off != design);
    // Lit, the middle of the lamp is pure red.
    QCOMPARE(on.pixelColor(on.rect().center()), QColor(255, 0, 0));
    QVERIFY(off.pixelColor(off.rect().center()) != QColor(255, 0, 0));
}

void TestControlPanel::buttonsSendTheirCommand_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("lamp");
    QTest::addColumn<LampState>("state");
    for (int k = 0; k < OutputCount; ++k) {
        const QByteArray digit(1, char('1' + k));
        QTest::addRow("OutOn%d", k)
            << QStringLiteral("OutOn%1").arg(k) << "O" + digit + "A\r" << k + 4 << LampState::On;
        QTest::addRow("CmdOff%d", k)
            << QStringLiteral("CmdOff%1").arg(k) << "O" + digit + "D\r" << k + 4 << LampState::Off;
    }
}

void TestControlPanel::buttonsSendTheirCommand()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, wire);
    QFETCH(int, lamp);
    QFETCH(LampState, state);
    Panel p;
    p.open();
    p.click(button);
    QCOMPARE(p.pty.readExactly(4, 2000ms), wire);
    QList<LampState> lamps = allLamps(LampState::Design);
    lamps[lamp] = state;
    QCOMPARE(p.lamps(), lamps);
    QVERIFY(p.pty.readFor(50ms).isEmpty());
    QVERIFY(p.errors.isEmpty());
}

void TestControlPanel::onTwiceSendsTwice()
{
    Panel p;
    p.open();
    p.click(QStringLiteral("OutOn1"));
    p.click(QStringLiteral("OutOn1"));
    QCOMPARE(p.pty.readExactly(8, 2000ms), QByteArray("O2A\rO2A\r"));
    QCOMPARE(p.picture()->lamp(5), LampState::On);
}

void TestControlPanel::statusLinesSetInputLamps()
{
    Panel p;
    p.open();
    const auto inputs = [&] { return p.lamps().mid(0, InputCount); };
    QVERIFY(p.pty.write("IADDA\r"));
    QTRY_COMPARE_WITH_TIMEOUT(
        inputs(), (QList<LampState>{LampState::On, LampState::Off, LampState::Off, LampState::On}),
        5000);

    // A line split over two reads is put back together before it is decoded.
    QSignalSpy notices(p.port(), &MSComm::OnComm);
    QVERIFY(p.pty.write("IDA"));
    QVERIFY(notices.wait(5000));
    QCOMPARE(inputs()[0], LampState::On);
    QVERIFY(p.pty.write("AD\r"));
    QTRY_COMPARE_WITH_TIMEOUT(
        inputs(), (QList<LampState>{LampState::Off, LampState::On, LampState::On, LampState::Off}),
        5000);
    QCOMPARE(p.lamps().mid(InputCount), QList<LampState>(OutputCount, LampState::Design));
}

void TestControlPanel::openCloseReopenKeepsLamps()
{
    Panel p;
    p.open();
    p.click(QStringLiteral("OutOn0"));
    QVERIFY(p.pty.write("IDDAD\r"));
    QTRY_COMPARE_WITH_TIMEOUT(p.picture()->lamp(2), LampState::On, 5000);
    const QList<LampState> lamps = p.lamps();

    p.click(QStringLiteral("Command1"));
    QCOMPARE(p.caption(), QStringLiteral("Open"));
    QVERIFY(!p.port()->PortOpen());
    QCOMPARE(p.lamps(), lamps);
    p.open();
    QVERIFY(p.port()->PortOpen());
    QCOMPARE(p.lamps(), lamps);
    QVERIFY(p.errors.isEmpty());
}

void TestControlPanel::errors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("error");
    QTest::newRow("empty field") << ""
                                 << "Command1" << 101;
    QTest::newRow("letters") << "abc"
                             << "Command1" << 101;
    QTest::newRow("out of range") << "40000"
                                  << "Command1" << 102;
    QTest::newRow("refused number") << "7"
                                    << "Command1" << 201;
    QTest::newRow("On while closed") << "1"
                                     << "OutOn0" << 301;
    QTest::newRow("Off while closed") << "1"
                                      << "CmdOff3" << 301;
}

void TestControlPanel::errors()
{
    QFETCH(QString, text);
    QFETCH(QString, button);
    QFETCH(int, error);
    Panel p;
    p.setPortText(text);
    p.click(button);
    QCOMPARE(p.errors.size(), 1);
    QCOMPARE(p.errors.first().code(), error);
    QVERIFY(!p.errors.first().message.isEmpty());
    QCOMPARE(p.caption(), QStringLiteral("Open"));
    QCOMPARE(p.lamps(), allLamps(LampState::Design));
    QVERIFY(p.pty.readFor(50ms).isEmpty());
    QVERIFY(p.window.isVisible());

    // The panel carries on: the next try works.
    p.setPortText(QStringLiteral("1"));
    p.open();
    p.click(QStringLiteral("OutOn3"));
    QCOMPARE(p.pty.readExactly(4, 2000ms), QByteArray("O4A\r"));
}

void TestControlPanel::farEndClosedWhileOpen()
{
    Panel p;
    p.open();
    p.pty.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(p.errors.size(), 1, 5000);
    QCOMPARE(p.errors.first().number, ErrorNumber::DeviceLost);
    QVERIFY(p.errors.first().message.contains(p.pty.slavePath()));
    QCOMPARE(p.caption(), QStringLiteral("Open"));
    QTest::qWait(200);
    QCOMPARE(p.errors.size(), 1);
    QVERIFY(p.window.isVisible());
}

void TestControlPanel::portFieldTooltipListsPorts()
{
    Panel p;
    auto *field = p.child<QLineEdit>(QStringLiteral("Text1"));
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(field, &help);
    const QString tip = field->toolTip();
    QVERIFY2(tip.contains(QStringLiteral("0 = built-in demo board")), qPrintable(tip));
    const QStringList devices = systemSerialPorts();
    for (qsizetype i = 0; i < devices.size(); ++i) {
        QVERIFY(tip.contains(QStringLiteral("%1 = %2").arg(i + 1).arg(devices[i])));
    }
}

void TestControlPanel::lampsAreDescribedForScreenReaders()
{
    Panel p;
    QAccessibleInterface *board = QAccessible::queryAccessibleInterface(p.picture());
    QVERIFY(board);
    QCOMPARE(board->text(QAccessible::Name), QStringLiteral("Board"));
    QCOMPARE(board->text(QAccessible::Description),
             QStringLiteral("Inputs: 1 not set, 2 not set, 3 not set, 4 not set. "
                            "Outputs: 1 not set, 2 not set, 3 not set, 4 not set."));
    p.open();
    p.click(QStringLiteral("OutOn1"));
    p.click(QStringLiteral("CmdOff3"));
    QVERIFY(p.pty.write("IADDA\r"));
    QTRY_COMPARE_WITH_TIMEOUT(p.picture()->lamp(0), LampState::On, 5000);
    QCOMPARE(board->text(QAccessible::Description),
             QStringLiteral("Inputs: 1 on, 2 off, 3 off, 4 on. "
                            "Outputs: 1 not set, 2 on, 3 not set, 4 off."));
}

QTEST_MAIN(TestControlPanel)
#include "tst_controlpanel.moc"
