#include "announcer.h"
#include "boardpicture.h"
#include "controlpanel.h"
#include "mscomm.h"
#include "portmap.h"
#include "testportmap.h"
#include "testpty.h"

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>
#include <QTextEdit>
#include <QToolTip>
#include <QWindow>

#include <cmath>
#include <functional>

using namespace std::chrono_literals;
using namespace varnok;
using varnok::testing::Patience;
using varnok::testing::PatienceTime;

namespace {

// The window with its port pointed at a pty and its error reports collected. Clicks and
// keystrokes are given to the window, as a mouse and a keyboard give them: the window finds the
// control under the pointer and the focus, so a control covered by another cannot be reached.
struct Panel
{
    enum Report
    {
        CollectErrors,
        ShowErrorDialog
    };

    explicit Panel(Report report = CollectErrors)
    {
        if (report == CollectErrors) {
            window.setErrorReport([this](const Error &error) { errors << error; });
        }
        port()->setPortMap(mapTo({pty.slavePath()}));
        window.show();
        // Asked for, not left to a window manager: a bare X server has none.
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window, Patience)) {
            qWarning("The window did not become active");
        }
    }

    template <typename T = QWidget>
    T *child(const QString &name) const
    {
        return window.findChild<T *>(name);
    }
    MSComm *port() const { return child<MSComm>(QStringLiteral("MSComm1")); }
    BoardPicture *picture() const { return child<BoardPicture>(QStringLiteral("Picture1")); }
    QLineEdit *field() const { return child<QLineEdit>(QStringLiteral("Text1")); }
    QPushButton *button(const QString &name) const { return child<QPushButton>(name); }
    QString caption() const { return button(QStringLiteral("Command1"))->text(); }
    QWindow *handle() const { return window.windowHandle(); }
    // The middle of a control, in the window's coordinates.
    QPoint centreOf(const QString &name) const
    {
        QWidget *widget = child(name);
        return widget->mapTo(&window, widget->rect().center());
    }
    void clickAt(QPoint point) { QTest::mouseClick(handle(), Qt::LeftButton, {}, point); }
    void click(const QString &name) { clickAt(centreOf(name)); }
    void type(const QString &text)
    {
        for (const QChar c : text) {
            QTest::keyClick(handle(), c.toLatin1());
        }
    }
    // Clicks into the port field, selects what it holds and types over it.
    void setPortText(const QString &text)
    {
        clickAt(centreOf(QStringLiteral("Text1")));
        QTest::keyClick(handle(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(handle(), Qt::Key_Backspace);
        type(text);
    }
    QList<LampState> lamps() const
    {
        QList<LampState> states;
        for (int i = 0; i < LampCount; ++i) {
            states << picture()->lamp(i);
        }
        return states;
    }
    // Clicks Open; false, with the errors the window reported, if the port did not open.
    bool open()
    {
        click(QStringLiteral("Command1"));
        if (caption() == u"Close") {
            return true;
        }
        QStringList why;
        for (const Error &error : errors) {
            why << QStringLiteral("%1: %2").arg(error.code()).arg(error.message);
        }
        qWarning("The port did not open (the button says \"%s\"): %s", qPrintable(caption()),
                 why.isEmpty() ? "no error was reported" : qPrintable(why.join(u'\n')));
        return false;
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
    void eachControlTakesTheMouseWhereItShows_data();
    void eachControlTakesTheMouseWhereItShows();
    void clickOnTheFieldPutsTheFocusThere();
    void labelTextSitsLevelWithTheField();
    void startState();
    void tabOrder();
    void accessibleNames();
    void picture();
    void lampsReachTheScreen();
    void buttonsSendTheirCommand_data();
    void buttonsSendTheirCommand();
    void onTwiceSendsTwice();
    void statusLinesSetInputLamps();
    void openCloseReopenKeepsLamps();
    void errors_data();
    void errors();
    void errorDialogShowsNumberAndMessage();
    void openingWithoutLockIsToldOnce();
    void farEndClosedWhileOpen();
    void portFieldTooltipListsPorts();
    void lampsAreDescribedForScreenReaders();
    void controlsDescribeTheStatesForScreenReaders();
    void statusLineSinceOpeningIsTold();
    void returnInTheFieldOpensThePort_data();
    void returnInTheFieldOpensThePort();
    void returnAndEnterPressTheFocusedButton_data();
    void returnAndEnterPressTheFocusedButton();
    void heldKeyPressesOnce_data();
    void heldKeyPressesOnce();
    void arrowKeysFollowTheBoard_data();
    void arrowKeysFollowTheBoard();
    void arrowKeysLeaveTheTabOrder();
    void windowIsAFrameForScreenReaders();
    void portFieldTellsHowToPickAPort_data();
    void portFieldTellsHowToPickAPort();
    void portListIsOneKeyAway_data();
    void portListIsOneKeyAway();
    void changesAreAnnounced_data();
    void changesAreAnnounced();
    void heldRelayButtonTellsNoState();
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

void TestControlPanel::eachControlTakesTheMouseWhereItShows_data()
{
    // A point in the window, at the middle of the part of a control that shows, and the
    // control a mouse meets there. Labels take no clicks: the mouse meets the window itself.
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QString>("control");
    QTest::newRow("Picture1") << QPoint(212, 184) << "Picture1";
    QTest::newRow("Picture1 at lamp 4") << QPoint(244, 100) << "Picture1";
    QTest::newRow("Text1") << QPoint(108, 377) << "Text1";
    QTest::newRow("Text1 top left") << QPoint(96, 368) << "Text1";
    QTest::newRow("Text1 bottom right") << QPoint(120, 386) << "Text1";
    QTest::newRow("Command1") << QPoint(164, 378) << "Command1";
    QTest::newRow("Label2 left of the field") << QPoint(51, 380) << "window";
    QTest::newRow("Label2 under the field") << QPoint(108, 390) << "window";
    QTest::newRow("Label1") << QPoint(356, 376) << "window";
    // The On buttons show all but their bottom row, which their Off button covers.
    QTest::newRow("OutOn0") << QPoint(304, 75) << "OutOn0";
    QTest::newRow("CmdOff0") << QPoint(304, 100) << "CmdOff0";
    QTest::newRow("OutOn1") << QPoint(304, 139) << "OutOn1";
    QTest::newRow("CmdOff1") << QPoint(304, 164) << "CmdOff1";
    QTest::newRow("OutOn2") << QPoint(304, 203) << "OutOn2";
    QTest::newRow("CmdOff2") << QPoint(304, 228) << "CmdOff2";
    QTest::newRow("OutOn3") << QPoint(304, 275) << "OutOn3";
    QTest::newRow("CmdOff3") << QPoint(304, 300) << "CmdOff3";
}

void TestControlPanel::eachControlTakesTheMouseWhereItShows()
{
    QFETCH(QPoint, point);
    QFETCH(QString, control);
    Panel p;
    QWidget *expected = control == QLatin1String("window") ? &p.window : p.child(control);
    QVERIFY(expected);
    QWidget *found = QApplication::widgetAt(p.window.mapToGlobal(point));
    QVERIFY2(found == expected, qPrintable(found ? found->objectName() : QStringLiteral("none")));
    QWidget *child = p.window.childAt(point);
    QCOMPARE(child ? child : &p.window, expected);
}

// A click on the field after the focus has gone elsewhere puts the cursor there, so what the
// user types goes into the field and not to the button that had the focus (where a Space would
// close the port).
void TestControlPanel::clickOnTheFieldPutsTheFocusThere()
{
    Panel p;
    QVERIFY(p.open());
    QCOMPARE(QApplication::focusWidget(), p.button(QStringLiteral("Command1")));
    p.clickAt(QPoint(108, 377));
    QCOMPARE(QApplication::focusWidget(), p.field());
    QTest::keyClick(p.handle(), Qt::Key_A, Qt::ControlModifier);
    p.type(QStringLiteral("2 "));
    QCOMPARE(p.field()->text(), QStringLiteral("2 "));
    QCOMPARE(p.caption(), QStringLiteral("Close"));
    QVERIFY(p.port()->PortOpen());
    QVERIFY(p.errors.isEmpty());
}

namespace {

// The lowest row with dark text pixels in `part` of the window as it was drawn: the baseline
// of text without descenders.
int lowestInkRow(const QImage &shown, const QRect &part)
{
    for (int y = part.bottom(); y >= part.top(); --y) {
        for (int x = part.left(); x <= part.right(); ++x) {
            if (qGray(shown.pixel(x, y)) < 96) {
                return y;
            }
        }
    }
    return -1;
}

} // namespace

void TestControlPanel::labelTextSitsLevelWithTheField()
{
    Panel p;
    // Without the focus the field draws no cursor, which would reach below the text.
    p.field()->clearFocus();
    const QImage shown = p.window.grab().toImage();
    // "Puerto Serial " left of the field, and the field's "1" inside its frame: neither has a
    // descender, so their lowest dark rows are their baselines.
    const int label = lowestInkRow(shown, QRect(8, 368, 85, 25));
    const int field = lowestInkRow(shown, QRect(99, 370, 19, 15));
    QVERIFY(label > 0 && field > 0);
    QVERIFY2(qAbs(label - field) <= 1, qPrintable(QStringLiteral("label baseline at %1, field's "
                                                                 "at %2")
                                                      .arg(label)
                                                      .arg(field)));
}

void TestControlPanel::startState()
{
    Panel p;
    QCOMPARE(p.caption(), QStringLiteral("Open"));
    QCOMPARE(p.child<QLineEdit>(QStringLiteral("Text1"))->text(), QStringLiteral("1"));
    QCOMPARE(p.lamps(), allLamps(LampState::Design));
    QVERIFY(!p.port()->PortOpen());
    // The font the label is drawn with (MS Sans Serif is rarely installed; its stand-in must
    // keep its size and style).
    const QFontInfo font(p.child<QLabel>(QStringLiteral("Label2"))->font());
    QCOMPARE(font.pointSizeF(), 9.75);
    QCOMPARE(font.pixelSize(), 13);
    QCOMPARE(font.weight(), int(QFont::Normal));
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

void TestControlPanel::accessibleNames()
{
    Panel p;
    const auto name = [&](const QString &control) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(p.child(control));
        return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("(none)");
    };
    const QStringList buttons{"OutOn0", "CmdOff0", "OutOn1", "CmdOff1",
                              "OutOn2", "CmdOff2", "OutOn3", "CmdOff3"};
    const QStringList names{"Relay 1 on", "Relay 1 off", "Relay 2 on", "Relay 2 off",
                            "Relay 3 on", "Relay 3 off", "Relay 4 on", "Relay 4 off"};
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        QCOMPARE(name(buttons[i]), names[i]);
    }
    // The field is named by its label.
    QCOMPARE(name(QStringLiteral("Text1")).trimmed(), QStringLiteral("Puerto Serial"));
    // The button says what a click will do.
    QCOMPARE(name(QStringLiteral("Command1")), QStringLiteral("Open"));
    QVERIFY(p.open());
    QCOMPARE(name(QStringLiteral("Command1")), QStringLiteral("Close"));
    p.click(QStringLiteral("Command1"));
    QCOMPARE(name(QStringLiteral("Command1")), QStringLiteral("Open"));

    // A screen reader finds them from the window down.
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&p.window);
    QStringList found;
    const std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface *child = node->child(i);
            if (child->role() == QAccessible::Button &&
                child->text(QAccessible::Name).startsWith(QStringLiteral("Relay"))) {
                found << child->text(QAccessible::Name);
            }
            walk(child);
        }
    };
    walk(window);
    found.sort();
    QStringList sorted = names;
    sorted.sort();
    QCOMPARE(found, sorted);
}

namespace {

// What the window has handed to the screen: its backing store, not a fresh rendering.
QImage onScreen(QWidget &window)
{
    QBackingStore *store = window.backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) {
        return {};
    }
    return static_cast<QImage *>(device)->copy();
}

// Mean relative luminance (sRGB, as WCAG defines it) over `box`.
double meanLuminance(const QImage &image, const QRect &box)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    double sum = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            sum +=
                0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
        }
    }
    return sum / (box.width() * box.height());
}

} // namespace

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
    // Each lamp sits on a drawn LED: its middle is the red of an LED lens, and dark, for the
    // LEDs are drawn unlit.
    for (int i = 0; i < LampCount; ++i) {
        const QPoint centre = BoardPicture::lampRect(i).center();
        for (int dy = -5; dy <= 5; ++dy) {
            for (int dx = -5; dx <= 5; ++dx) {
                const QColor c = board.pixelColor(centre + QPoint(dx, dy));
                QVERIFY2(c.red() > c.green() + 40 && c.red() > c.blue() + 40,
                         qPrintable(QStringLiteral("lamp %1 at %2,%3").arg(i).arg(dx).arg(dy)));
            }
        }
        const QRect middle(centre - QPoint(5, 5), QSize(11, 11));
        QVERIFY2(meanLuminance(board, middle) < 0.05, qPrintable(QString::number(i)));
    }
}

// A lamp that changes is repainted on the screen, and on and off tell apart by brightness alone:
// an on lamp is at least twice as bright as an off one, so they differ in greyscale too.
void TestControlPanel::lampsReachTheScreen()
{
    Panel p;
    QVERIFY(QTest::qWaitForWindowExposed(&p.window, Patience));
    QCOMPARE(p.window.devicePixelRatioF(), 1.0);
    const auto box = [&](int i) {
        return BoardPicture::lampRect(i).translated(p.picture()->mapTo(&p.window, QPoint()));
    };
    const auto centresAre = [&](const QColor &colour) {
        const QImage shown = onScreen(p.window);
        for (int i = 0; i < LampCount; ++i) {
            if (shown.isNull() || shown.pixelColor(box(i).center()) != colour) {
                return false;
            }
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!onScreen(p.window).isNull(), Patience);
    const QImage design = onScreen(p.window);
    QVERIFY(!centresAre(QColor(255, 0, 0)));

    for (int i = 0; i < LampCount; ++i) {
        p.picture()->setLamp(i, LampState::On);
    }
    QTRY_VERIFY_WITH_TIMEOUT(centresAre(QColor(255, 0, 0)), Patience);
    const QImage on = onScreen(p.window);
    for (int i = 0; i < LampCount; ++i) {
        p.picture()->setLamp(i, LampState::Off);
    }
    QTRY_VERIFY_WITH_TIMEOUT(onScreen(p.window).pixelColor(box(7).center()) != QColor(255, 0, 0),
                             Patience);
    const QImage off = onScreen(p.window);

    for (int i = 0; i < LampCount; ++i) {
        QVERIFY(off.pixelColor(box(i).center()) != QColor(255, 0, 0));
        QVERIFY(off.copy(box(i)) != design.copy(box(i)));
        const double lit = meanLuminance(on, box(i));
        const double dark = meanLuminance(off, box(i));
        QVERIFY2(lit >= 2 * dark, qPrintable(QStringLiteral("lamp %1: on %2, off %3")
                                                 .arg(i)
                                                 .arg(lit, 0, 'f', 3)
                                                 .arg(dark, 0, 'f', 3)));
    }
}

void TestControlPanel::buttonsSendTheirCommand_data()
{
    // The button, the four characters on the wire, and the lamp that follows: lamps 0 to 3 are
    // the inputs, 4 to 7 the relays.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("lamp");
    QTest::addColumn<LampState>("state");
    QTest::newRow("OutOn0") << "OutOn0" << QByteArray("O1A\r") << 4 << LampState::On;
    QTest::newRow("CmdOff0") << "CmdOff0" << QByteArray("O1D\r") << 4 << LampState::Off;
    QTest::newRow("OutOn1") << "OutOn1" << QByteArray("O2A\r") << 5 << LampState::On;
    QTest::newRow("CmdOff1") << "CmdOff1" << QByteArray("O2D\r") << 5 << LampState::Off;
    QTest::newRow("OutOn2") << "OutOn2" << QByteArray("O3A\r") << 6 << LampState::On;
    QTest::newRow("CmdOff2") << "CmdOff2" << QByteArray("O3D\r") << 6 << LampState::Off;
    QTest::newRow("OutOn3") << "OutOn3" << QByteArray("O4A\r") << 7 << LampState::On;
    QTest::newRow("CmdOff3") << "CmdOff3" << QByteArray("O4D\r") << 7 << LampState::Off;
}

void TestControlPanel::buttonsSendTheirCommand()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, wire);
    QFETCH(int, lamp);
    QFETCH(LampState, state);
    Panel p;
    QVERIFY(p.open());
    p.click(button);
    QCOMPARE(p.pty.readExactly(4, PatienceTime), wire);
    QList<LampState> lamps = allLamps(LampState::Design);
    lamps[lamp] = state;
    QCOMPARE(p.lamps(), lamps);
    QVERIFY(p.errors.isEmpty());
    // Nothing more went out: the next bytes are those of the next click.
    const bool first = button == u"OutOn0";
    p.click(first ? QStringLiteral("CmdOff3") : QStringLiteral("OutOn0"));
    QCOMPARE(p.pty.readExactly(4, PatienceTime), first ? "O4D\r" : "O1A\r");
}

void TestControlPanel::onTwiceSendsTwice()
{
    Panel p;
    QVERIFY(p.open());
    p.click(QStringLiteral("OutOn1"));
    p.click(QStringLiteral("OutOn1"));
    QCOMPARE(p.pty.readExactly(8, PatienceTime), QByteArray("O2A\rO2A\r"));
    QCOMPARE(p.picture()->lamp(5), LampState::On);
}

void TestControlPanel::statusLinesSetInputLamps()
{
    Panel p;
    QVERIFY(p.open());
    const auto inputs = [&] { return p.lamps().mid(0, InputCount); };
    QVERIFY(p.pty.write("IADDA\r"));
    QTRY_COMPARE_WITH_TIMEOUT(
        inputs(), (QList<LampState>{LampState::On, LampState::Off, LampState::Off, LampState::On}),
        Patience);

    // A line split over two reads is put back together before it is decoded.
    QSignalSpy notices(p.port(), &MSComm::OnComm);
    QVERIFY(p.pty.write("IDA"));
    QVERIFY(notices.wait(Patience));
    QCOMPARE(inputs()[0], LampState::On);
    QVERIFY(p.pty.write("AD\r"));
    QTRY_COMPARE_WITH_TIMEOUT(
        inputs(), (QList<LampState>{LampState::Off, LampState::On, LampState::On, LampState::Off}),
        Patience);
    QCOMPARE(p.lamps().mid(InputCount), QList<LampState>(OutputCount, LampState::Design));
}

void TestControlPanel::openCloseReopenKeepsLamps()
{
    Panel p;
    QVERIFY(p.open());
    p.click(QStringLiteral("OutOn0"));
    QVERIFY(p.pty.write("IDDAD\r"));
    QTRY_COMPARE_WITH_TIMEOUT(p.picture()->lamp(2), LampState::On, Patience);
    const QList<LampState> lamps = p.lamps();

    p.click(QStringLiteral("Command1"));
    QCOMPARE(p.caption(), QStringLiteral("Open"));
    QVERIFY(!p.port()->PortOpen());
    QCOMPARE(p.lamps(), lamps);
    QVERIFY(p.open());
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
    QVERIFY(p.window.isVisible());

    // The panel carries on: the next try works, and its command is the first thing sent.
    p.setPortText(QStringLiteral("1"));
    QVERIFY(p.open());
    p.click(QStringLiteral("OutOn3"));
    QCOMPARE(p.pty.readExactly(4, PatienceTime), QByteArray("O4A\r"));
}

// With the window's own report: a real dialog with the number and the message, over the window.
void TestControlPanel::errorDialogShowsNumberAndMessage()
{
    Panel p(Panel::ShowErrorDialog);
    p.setPortText(QString());
    QCOMPARE(p.field()->text(), QString());
    p.click(QStringLiteral("Command1"));
    QMessageBox *box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = p.window.findChild<QMessageBox *>()) && box->isVisible(),
                             Patience);
    QCOMPARE(box->text(), QStringLiteral("Error 101"));
    QCOMPARE(box->informativeText(),
             QStringLiteral("The port field is empty: type a port number, such as 1."));
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(p.caption(), QStringLiteral("Open"));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeModalWidget(), box, Patience);
    // Enter takes the dialog away, and the window carries on.
    QPointer<QMessageBox> gone = box;
    QTest::keyClick(box->windowHandle(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!gone, Patience);
    p.setPortText(QStringLiteral("1"));
    QVERIFY(p.open());
}

// A port opened where no lock file can be made works, and the window says what other programs
// cannot see, at the first opening only.
void TestControlPanel::openingWithoutLockIsToldOnce()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString missing = QDir(folder.path()).filePath(QStringLiteral("lock"));
    Panel p;
    p.port()->setLockDirectories({missing});
    QVERIFY(p.open());
    QMessageBox *box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = p.window.findChild<QMessageBox *>()) && box->isVisible(),
                             Patience);
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->informativeText().remove(QChar(0x2060)),
             QStringLiteral("Port 1 (%1) is open without a lock file that other programs see, as "
                            "%2 does not exist: another program may open it as well.")
                 .arg(p.pty.slavePath(), missing));
    QPointer<QMessageBox> gone = box;
    QTest::keyClick(box->windowHandle(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!gone, Patience);

    p.click(QStringLiteral("OutOn1"));
    QCOMPARE(p.pty.readExactly(4, PatienceTime), QByteArray("O2A\r"));
    p.click(QStringLiteral("Command1"));
    QCOMPARE(p.caption(), QStringLiteral("Open"));
    QVERIFY(p.open());
    QCoreApplication::processEvents();
    QCOMPARE(p.window.findChild<QMessageBox *>(), nullptr);
    QVERIFY(p.errors.isEmpty());
}

void TestControlPanel::farEndClosedWhileOpen()
{
    Panel p;
    QVERIFY(p.open());
    p.pty.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(p.errors.size(), 1, Patience);
    QCOMPARE(p.errors.first().number, ErrorNumber::DeviceLost);
    QVERIFY(p.errors.first().message.contains(p.pty.slavePath()));
    QCOMPARE(p.caption(), QStringLiteral("Open"));
    // Told once. The closed port makes no more events, so a second report would be queued
    // already: a click queued after it, on a relay of the closed port, brings the next report.
    QMetaObject::invokeMethod(
        &p.window, [&p] { p.click(QStringLiteral("OutOn0")); }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(p.errors.size() >= 2, Patience);
    QCOMPARE(p.errors.size(), 2);
    QCOMPARE(p.errors[1].number, ErrorNumber::PortNotOpen);
    QVERIFY(p.window.isVisible());
}

// The mouse rests on the field, as a user's does: the tooltip lists the ports.
void TestControlPanel::portFieldTooltipListsPorts()
{
    Panel p;
    QTest::mouseMove(p.handle(), QPoint(108, 377));
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), Patience);
    const QString tip = QToolTip::text();
    QVERIFY2(tip.contains(QStringLiteral("0 = built-in demo board")), qPrintable(tip));
    const QStringList devices = systemSerialPorts();
    for (qsizetype i = 0; i < qMin(devices.size(), 7); ++i) {
        QVERIFY(tip.contains(QStringLiteral("%1 = %2").arg(i + 1).arg(devices[i])));
    }
    QToolTip::hideText();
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
    QVERIFY(p.open());
    p.click(QStringLiteral("OutOn1"));
    p.click(QStringLiteral("CmdOff3"));
    QVERIFY(p.pty.write("IADDA\r"));
    QTRY_COMPARE_WITH_TIMEOUT(p.picture()->lamp(0), LampState::On, Patience);
    QCOMPARE(board->text(QAccessible::Description),
             QStringLiteral("Inputs: 1 on, 2 off, 3 off, 4 on. "
                            "Outputs: 1 not set, 2 on, 3 not set, 4 off."));
}

// What a screen reader reads on the control the user is on: each relay's buttons tell that relay
// and the inputs; the port field lists the ports from the start, before any mouse rests on it.
void TestControlPanel::controlsDescribeTheStatesForScreenReaders()
{
    Panel p;
    const auto description = [&](const QString &control) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(p.child(control));
        return accessible ? accessible->text(QAccessible::Description) : QStringLiteral("(none)");
    };
    // One sentence, however many ports there are (portFieldTellsHowToPickAPort).
    const QString field = description(QStringLiteral("Text1"));
    QVERIFY2(field.startsWith(QStringLiteral("Type a port number and press Return: 0 is the "
                                             "built-in demo board, ")),
             qPrintable(field));
    QVERIFY2(field.endsWith(QStringLiteral(". F4 lists them.")) && !field.contains(u'\n'),
             qPrintable(field));
    QCOMPARE(description(QStringLiteral("OutOn0")),
             QStringLiteral("Relay 1 has not been switched yet. No inputs reported yet."));

    QVERIFY(p.open());
    p.click(QStringLiteral("OutOn1"));
    p.click(QStringLiteral("CmdOff3"));
    QVERIFY(p.pty.write("IADDA\r"));
    QTRY_COMPARE_WITH_TIMEOUT(p.picture()->lamp(0), LampState::On, Patience);
    const QString inputs = QStringLiteral(" Inputs: 1 on, 2 off, 3 off, 4 on.");
    QCOMPARE(description(QStringLiteral("OutOn0")),
             QStringLiteral("Relay 1 has not been switched yet.") + inputs);
    QCOMPARE(description(QStringLiteral("CmdOff0")),
             QStringLiteral("Relay 1 has not been switched yet.") + inputs);
    QCOMPARE(description(QStringLiteral("OutOn1")), QStringLiteral("Relay 2 is on.") + inputs);
    QCOMPARE(description(QStringLiteral("CmdOff1")), QStringLiteral("Relay 2 is on.") + inputs);
    QCOMPARE(description(QStringLiteral("OutOn3")), QStringLiteral("Relay 4 is off.") + inputs);
    QCOMPARE(description(QStringLiteral("CmdOff3")), QStringLiteral("Relay 4 is off.") + inputs);
}

// A port opened where no board answers lights the relays all the same: the relay buttons and the
// field's tooltip tell whether a status line has come since this opening, and say nothing of it
// while the port is closed.
void TestControlPanel::statusLineSinceOpeningIsTold()
{
    Panel p;
    QAccessibleInterface *relay =
        QAccessible::queryAccessibleInterface(p.button(QStringLiteral("OutOn0")));
    QVERIFY(relay);
    // The tooltip's note, after its sentence and its ports, as one line.
    const auto tooltip = [&] {
        const QPoint at = p.field()->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, p.field()->mapToGlobal(at));
        QApplication::sendEvent(p.field(), &help);
        const QString text = QToolTip::text();
        QToolTip::hideText();
        return text.section(QStringLiteral("\n\n"), 2).simplified();
    };
    const QString none = QStringLiteral("No status line from the board since port 1 was opened.");
    const QString some =
        QStringLiteral("A status line from the board has arrived since port 1 was opened.");
    const QString waiting =
        QStringLiteral(" No status line from the board since the port was opened.");
    const QString inputs = QStringLiteral(" Inputs: 1 on, 2 off, 3 off, 4 on.");

    QCOMPARE(tooltip(), QString());
    QVERIFY(p.open());
    p.click(QStringLiteral("OutOn0"));
    QCOMPARE(relay->text(QAccessible::Description), QStringLiteral("Relay 1 is on.") + waiting);
    QCOMPARE(tooltip(), none);

    QVERIFY(p.pty.write("IADDA\r"));
    QTRY_COMPARE_WITH_TIMEOUT(p.picture()->lamp(0), LampState::On, Patience);
    QCOMPARE(relay->text(QAccessible::Description), QStringLiteral("Relay 1 is on.") + inputs);
    QCOMPARE(tooltip(), some);

    p.click(QStringLiteral("Command1"));
    QCOMPARE(p.caption(), QStringLiteral("Open"));
    QCOMPARE(relay->text(QAccessible::Description), QStringLiteral("Relay 1 is on.") + inputs);
    QCOMPARE(tooltip(), QString());

    // Opened again: the inputs' lamps still show the last line, which came before this opening.
    QVERIFY(p.open());
    QCOMPARE(relay->text(QAccessible::Description), QStringLiteral("Relay 1 is on.") + waiting);
    QCOMPARE(tooltip(), none);
    QVERIFY(p.pty.write("IDDDD\r"));
    QTRY_COMPARE_WITH_TIMEOUT(p.picture()->lamp(0), LampState::Off, Patience);
    QCOMPARE(tooltip(), some);
}

namespace {

// Return on the main keyboard, Enter on the keypad.
Qt::KeyboardModifiers keypadFor(int key)
{
    return key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
}

} // namespace

void TestControlPanel::returnInTheFieldOpensThePort_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    QTest::newRow("Return") << int(Qt::Key_Return) << "1" << 0;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << "1" << 0;
    QTest::newRow("Return, refused number") << int(Qt::Key_Return) << "77" << 201;
    QTest::newRow("Return, empty field") << int(Qt::Key_Return) << "" << 101;
}

// The user types a number into the field and presses Return: the port opens, or fails, as a
// click on Open would.
void TestControlPanel::returnInTheFieldOpensThePort()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, error);
    Panel p;
    p.setPortText(text);
    QCOMPARE(QApplication::focusWidget(), p.field());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), keypadFor(key));
    if (error) {
        QCOMPARE(p.errors.size(), 1);
        QCOMPARE(p.errors.first().code(), error);
        QCOMPARE(p.caption(), QStringLiteral("Open"));
        QVERIFY(!p.port()->PortOpen());
        return;
    }
    QVERIFY(p.errors.isEmpty());
    QCOMPARE(p.caption(), QStringLiteral("Close"));
    QVERIFY(p.port()->PortOpen());
    QCOMPARE(p.port()->CommPort(), 1);
    // Pressed again, it leaves the port open: Return in the field only opens.
    QCOMPARE(QApplication::focusWidget(), p.field());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), keypadFor(key));
    QCOMPARE(p.caption(), QStringLiteral("Close"));
    QVERIFY(p.port()->PortOpen());
    QVERIFY(p.errors.isEmpty());
}

void TestControlPanel::returnAndEnterPressTheFocusedButton_data()
{
    // The button, the key, and what its press sends (none for the port button, which closes
    // the port).
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("wire");
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        const char *name = key == Qt::Key_Return ? "Return" : "Enter";
        QTest::addRow("OutOn1, %s", name) << "OutOn1" << key << QByteArray("O2A\r");
        QTest::addRow("CmdOff2, %s", name) << "CmdOff2" << key << QByteArray("O3D\r");
        QTest::addRow("OutOn3, %s", name) << "OutOn3" << key << QByteArray("O4A\r");
        QTest::addRow("Command1, %s", name) << "Command1" << key << QByteArray();
    }
}

// A click puts the focus on a button, as a mouse does; the key then presses whatever has the
// focus, as Space does.
void TestControlPanel::returnAndEnterPressTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QByteArray, wire);
    Panel p;
    QVERIFY(p.open());
    if (!wire.isEmpty()) {
        p.click(button);
        QCOMPARE(p.pty.readExactly(4, 2000ms), wire);
    }
    QCOMPARE(QApplication::focusWidget(), p.button(button));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), keypadFor(key));
    if (wire.isEmpty()) {
        QCOMPARE(p.caption(), QStringLiteral("Open"));
        QVERIFY(!p.port()->PortOpen());
    } else {
        QCOMPARE(p.pty.readExactly(4, 2000ms), wire);
    }
    QVERIFY(p.pty.readFor(50ms).isEmpty());
    QVERIFY(p.errors.isEmpty());
    // With a modifier, the key is not a press.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::ControlModifier);
    QVERIFY(p.pty.readFor(50ms).isEmpty());
}

void TestControlPanel::heldKeyPressesOnce_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

// A key held down on a focused relay button repeats, as the window system sends it: pairs of
// release and press marked as repeats between the first press and the last release. One press
// is one command, however long the key is held.
void TestControlPanel::heldKeyPressesOnce()
{
    QFETCH(int, key);
    Panel p;
    QVERIFY(p.open());
    p.click(QStringLiteral("OutOn1"));
    QCOMPARE(p.pty.readExactly(4, 2000ms), QByteArray("O2A\r"));
    QCOMPARE(QApplication::focusWidget(), p.button(QStringLiteral("OutOn1")));

    const Qt::KeyboardModifiers modifiers = keypadFor(key);
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    qt_handleKeyEvent(p.handle(), QEvent::KeyPress, key, modifiers, text);
    for (int i = 0; i < 5; ++i) {
        qt_handleKeyEvent(p.handle(), QEvent::KeyRelease, key, modifiers, text, true);
        qt_handleKeyEvent(p.handle(), QEvent::KeyPress, key, modifiers, text, true);
    }
    qt_handleKeyEvent(p.handle(), QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::processEvents();

    QCOMPARE(p.pty.readExactly(4, 2000ms), QByteArray("O2A\r"));
    QCOMPARE(p.pty.readFor(200ms), QByteArray());
    QVERIFY(p.errors.isEmpty());
}

void TestControlPanel::arrowKeysFollowTheBoard_data()
{
    // Where the focus starts, the arrow pressed again and again (on the keypad or not), and where
    // the focus is after each press.
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("keypad");
    QTest::addColumn<QStringList>("path");
    const QStringList column{"OutOn0", "CmdOff0", "OutOn1", "CmdOff1",
                             "OutOn2", "CmdOff2", "OutOn3", "CmdOff3"};
    const QStringList up(column.rbegin() + 1, column.rend());
    QTest::newRow("Down the relays, staying at the last")
        << "OutOn0" << int(Qt::Key_Down) << false << column.mid(1) + QStringList{"CmdOff3"};
    QTest::newRow("Up the relays, staying at the first")
        << "CmdOff3" << int(Qt::Key_Up) << false << up + QStringList{"OutOn0"};
    QTest::newRow("Right along the On buttons")
        << "OutOn0" << int(Qt::Key_Right) << false
        << QStringList{"OutOn1", "OutOn2", "OutOn3", "OutOn3"};
    QTest::newRow("Left along the Off buttons")
        << "CmdOff3" << int(Qt::Key_Left) << false
        << QStringList{"CmdOff2", "CmdOff1", "CmdOff0", "CmdOff0"};
    QTest::newRow("keypad Down") << "OutOn1" << int(Qt::Key_Down) << true
                                 << QStringList{"CmdOff1", "OutOn2"};
    QTest::newRow("keypad Left") << "CmdOff2" << int(Qt::Key_Left) << true
                                 << QStringList{"CmdOff1", "CmdOff0"};
}

// The arrow keys, pressed on the window, move the focus between the relay buttons as they stand
// on the board (each relay's On above its Off, relay 1 at the top); they press nothing.
void TestControlPanel::arrowKeysFollowTheBoard()
{
    QFETCH(QString, start);
    QFETCH(int, key);
    QFETCH(bool, keypad);
    QFETCH(QStringList, path);
    Panel p;
    QVERIFY(p.open());
    p.button(start)->setFocus(Qt::TabFocusReason);
    QStringList visited;
    for (qsizetype i = 0; i < path.size(); ++i) {
        QTest::keyClick(p.handle(), Qt::Key(key), keypad ? Qt::KeypadModifier : Qt::NoModifier);
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                : QStringLiteral("(none)"));
    }
    QCOMPARE(visited, path);
    QVERIFY(p.pty.readFor(100ms).isEmpty());
    QVERIFY(p.errors.isEmpty());
}

// Moved by an arrow, the focus goes on with Tab and Shift+Tab in the designed order.
void TestControlPanel::arrowKeysLeaveTheTabOrder()
{
    Panel p;
    p.button(QStringLiteral("OutOn0"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(p.handle(), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), p.button(QStringLiteral("CmdOff0")));
    QTest::keyClick(p.handle(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), p.button(QStringLiteral("CmdOff1")));
    QTest::keyClick(p.handle(), Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), p.button(QStringLiteral("CmdOff2")));
    QTest::keyClick(p.handle(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), p.button(QStringLiteral("CmdOff1")));
    // Outside the relay buttons the arrows are the controls' own: in the field they move the
    // cursor.
    p.setPortText(QStringLiteral("12"));
    QTest::keyClick(p.handle(), Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), p.field());
    QCOMPARE(p.field()->cursorPosition(), 1);
}

void TestControlPanel::windowIsAFrameForScreenReaders()
{
    Panel p;
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&p.window);
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Varnok Control Pannel"));
}

namespace {

QStringList devicesNamed(int count, const QString &name = QStringLiteral("/dev/ttyUSB%1"))
{
    QStringList devices;
    for (int i = 0; i < count; ++i) {
        devices << name.arg(i);
    }
    return devices;
}

// The tooltip on the screen now, as a window of its own.
QWidget *shownTooltip()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto tip = std::find_if(windows.begin(), windows.end(), [](QWidget *window) {
        return window->inherits("QTipLabel") && window->isVisible();
    });
    return tip == windows.end() ? nullptr : *tip;
}

} // namespace

// The field's description is read at every focus: one sentence on how to pick a port and how
// many there are, however many. Its tooltip shows the first ports and fits the screen.
void TestControlPanel::portFieldTellsHowToPickAPort_data()
{
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("numbers");
    QTest::newRow("no serial ports") << QStringList() << "this computer has no serial ports";
    QTest::newRow("one serial port")
        << devicesNamed(1) << "1 is this computer's one serial port";
    QTest::newRow("forty serial ports")
        << devicesNamed(40) << "1 to 40 are this computer's 40 serial ports";
    QTest::newRow("twelve long paths")
        << devicesNamed(12, QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_"
                                           "A50285BI-if00-port%1-with-a-name-longer-than-any"))
        << "1 to 12 are this computer's 12 serial ports";
}

void TestControlPanel::portFieldTellsHowToPickAPort()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, numbers);
    Panel p;
    p.window.setLocalPorts([devices] { return devices; });
    p.clickAt(p.centreOf(QStringLiteral("Text1")));
    QCOMPARE(QApplication::focusWidget(), p.field());
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(p.field());
    QCOMPARE(field->text(QAccessible::Description),
             QStringLiteral("Type a port number and press Return: 0 is the built-in demo board, ") +
                 numbers + QStringLiteral(". F4 lists them."));

    const QPoint at = p.field()->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, p.field()->mapToGlobal(at));
    QApplication::sendEvent(p.field(), &help);
    QWidget *tip = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((tip = shownTooltip()), Patience);
    const QStringList lines = QToolTip::text().split(u'\n');
    QVERIFY2(lines.contains(QStringLiteral("0 = built-in demo board")), qPrintable(lines.join(u'|')));
    const qsizetype shown = qMin<qsizetype>(devices.size(), 7);
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^[1-9]\\d* = "))).size(), shown);
    if (devices.size() > shown) {
        QVERIFY(lines.contains(QStringLiteral("and %1 more").arg(devices.size() - shown)));
    }
    if (devices.isEmpty()) {
        QVERIFY(lines.contains(QStringLiteral("(no serial ports found)")));
    }
    const QRect screen = p.window.screen()->availableGeometry();
    QVERIFY2(screen.contains(tip->frameGeometry()),
             qPrintable(QStringLiteral("%1x%2 at %3,%4")
                            .arg(tip->width())
                            .arg(tip->height())
                            .arg(tip->x())
                            .arg(tip->y())));
    QToolTip::hideText();
}

// The whole list, one key from the field: the error dialog's list of ports, open at its details.
void TestControlPanel::portListIsOneKeyAway_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("lists");
    QTest::newRow("F4") << int(Qt::Key_F4) << int(Qt::NoModifier) << true;
    QTest::newRow("Alt+Down") << int(Qt::Key_Down) << int(Qt::AltModifier) << true;
    QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier) << false;
    QTest::newRow("Alt+F4 is the window's") << int(Qt::Key_F4) << int(Qt::AltModifier) << false;
}

void TestControlPanel::portListIsOneKeyAway()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, lists);
    Panel p;
    const QStringList devices = devicesNamed(12);
    p.window.setLocalPorts([devices] { return devices; });
    p.clickAt(p.centreOf(QStringLiteral("Text1")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    auto *box = p.window.findChild<QMessageBox *>(QStringLiteral("portList"));
    if (!lists) {
        QVERIFY(!box);
        return;
    }
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->text(), QStringLiteral("Ports"));
    QVERIFY2(box->informativeText().contains(QStringLiteral(" and 4 more.")),
             qPrintable(box->informativeText()));
    auto *details = box->findChild<QTextEdit *>();
    QVERIFY(details && details->isVisible());
    QCOMPARE(details->toPlainText().split(u'\n'),
             QStringList{QStringLiteral("Serial ports found:")}
                 << numberedPorts(devices)
                 << QStringLiteral("Port 0 opens the built-in demo board."));
    QTest::keyClick(box, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!p.window.findChild<QMessageBox *>(QStringLiteral("portList")),
                             Patience);
}

// What is said after each step with the port open: a press at once, in a few words; presses
// closer together than speech are told once they stop, each relay as its lamp ends, even where
// it began; a status line only for the inputs it changed.
void TestControlPanel::changesAreAnnounced_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("said");
    // Well beyond the time after which a change is told at once.
    const QString pause = QStringLiteral("wait 800");
    // Faster than speech, and slower than a board answers.
    const QString quick = QStringLiteral("wait 100");
    QTest::newRow("a press") << QStringList{"OutOn1"} << QStringList{"Relay 2 on."};
    QTest::newRow("the same press again, after a pause")
        << QStringList{"OutOn1", pause, "OutOn1"} << QStringList{"Relay 2 on.", "Relay 2 on."};
    QTest::newRow("quick presses ending where they began")
        << QStringList{"CmdOff0", pause, "OutOn0", quick, "CmdOff0", quick, "OutOn0", quick,
                       "CmdOff0"}
        << QStringList{"Relay 1 off.", "Relay 1 on.", "Relay 1 off."};
    QTest::newRow("quick presses ending where the first left it")
        << QStringList{"CmdOff0", pause, "OutOn0", quick, "CmdOff0", quick, "OutOn0"}
        << QStringList{"Relay 1 off.", "Relay 1 on.", "Relay 1 on."};
    QTest::newRow("quick presses on three relays")
        << QStringList{"OutOn0", quick, "OutOn1", quick, "CmdOff0", quick, "OutOn3"}
        << QStringList{"Relay 1 on.", "Relay 1 off, relay 2 on, relay 4 on."};
    QTest::newRow("status lines: the first, a repeat, a change")
        << QStringList{"line IADDA", pause, "line IADDA", pause, "line IDDDA"}
        << QStringList{"Input 1 on, input 2 off, input 3 off, input 4 on.", "Input 1 off."};
    QTest::newRow("closing the port")
        << QStringList{"Command1"} << QStringList{"Port 1 is closed; the button reads Open."};
}

void TestControlPanel::changesAreAnnounced()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, said);
    Panel p;
    // What screen readers are given to speak.
    QStringList spoken;
    connect(p.window.findChild<Announcer *>(), &Announcer::announced, this,
            [&spoken](const QString &message) { spoken << message; });
    QVERIFY(p.open());
    QTRY_COMPARE_WITH_TIMEOUT(spoken, QStringList{"Port 1 is open; the button reads Close."},
                              Patience);
    QTest::qWait(800);
    spoken.clear();
    for (const QString &step : steps) {
        if (step.startsWith(QStringLiteral("wait "))) {
            QTest::qWait(step.sliced(5).toInt());
        } else if (step.startsWith(QStringLiteral("line "))) {
            const QByteArray line = step.sliced(5).toLatin1();
            QVERIFY(p.pty.write(line + '\r'));
            QTRY_COMPARE_WITH_TIMEOUT(p.picture()->lamp(0),
                                      line[1] == 'A' ? LampState::On : LampState::Off, Patience);
        } else {
            p.click(step);
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(spoken, said, Patience);
    // Nothing more comes.
    QTest::qWait(800);
    QCOMPARE(spoken, said);
}

// A mouse press gives the button the focus, and a screen reader reads the button then: while
// it is held, it tells no state, since the press is changing it; once released, the new one.
void TestControlPanel::heldRelayButtonTellsNoState()
{
    Panel p;
    QVERIFY(p.open());
    QAccessibleInterface *button =
        QAccessible::queryAccessibleInterface(p.button(QStringLiteral("CmdOff1")));
    const QPoint centre = p.centreOf(QStringLiteral("CmdOff1"));
    p.click(QStringLiteral("OutOn1"));
    QTest::mousePress(p.handle(), Qt::LeftButton, {}, centre);
    QCOMPARE(QApplication::focusWidget(), p.button(QStringLiteral("CmdOff1")));
    QCOMPARE(button->text(QAccessible::Description), QString());
    QTest::mouseRelease(p.handle(), Qt::LeftButton, {}, centre);
    QVERIFY2(button->text(QAccessible::Description).startsWith(QStringLiteral("Relay 2 is off.")),
             qPrintable(button->text(QAccessible::Description)));
}

QTEST_MAIN(TestControlPanel)
#include "tst_controlpanel.moc"
