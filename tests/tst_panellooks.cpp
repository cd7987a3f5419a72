// How the window looks to a user: on the rendered window, in WCAG's relative luminance and
// contrast (WCAG 2.1), with the desktop's style and palette and a dark one, at the desktop font
// and at a large one. CTest runs it also at QT_SCALE_FACTOR=1.5, at QT_FONT_DPI=144 and in the
// Adwaita-Dark and Adwaita-HighContrast styles.
#include "boardpicture.h"
#include "controlpanel.h"
#include "mscomm.h"
#include "patience.h"
#include "testportmap.h"

#include <QApplication>
#include <QBackingStore>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace varnok;

namespace {

// An sRGB channel of 0 to 255 in linear light, as WCAG 2.1 decodes it for relative luminance.
double linear(int channel)
{
    const double v = channel / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(QRgb c)
{
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

// Dichromat vision simulated as Machado, Oliveira and Fernandes (2009) model it: a 3 x 3 matrix,
// row by row, applied to linear RGB. Their matrices for severity 1.0, as they publish them.
using Vision = QList<double>;
// clang-format off
const Vision Protanopia{ 0.152286,  1.052583, -0.204868,
                         0.114503,  0.786281,  0.099216,
                        -0.003882, -0.048116,  1.051998};
const Vision Deuteranopia{ 0.367322,  0.860646, -0.227968,
                           0.280085,  0.672501,  0.047413,
                          -0.011820,  0.042940,  0.968881};
// clang-format on

// A pixel as a dichromat sees it, in linear light, each channel kept to the display's range.
std::array<double, 3> seenWith(const Vision &vision, QRgb c)
{
    const std::array<double, 3> rgb{linear(qRed(c)), linear(qGreen(c)), linear(qBlue(c))};
    std::array<double, 3> seen{};
    for (std::size_t row = 0; row < 3; ++row) {
        double sum = 0;
        for (std::size_t column = 0; column < 3; ++column) {
            sum += vision[qsizetype(3 * row + column)] * rgb[column];
        }
        seen[row] = std::clamp(sum, 0.0, 1.0);
    }
    return seen;
}

double luminanceWith(const Vision &vision, QRgb c)
{
    const std::array<double, 3> seen = seenWith(vision, c);
    return 0.2126 * seen[0] + 0.7152 * seen[1] + 0.0722 * seen[2];
}

// The picture as the simulated eye sees it, encoded back to sRGB, to be looked at.
QImage simulated(const QImage &shot, const Vision &vision)
{
    const auto encode = [](double v) {
        const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        return int(std::lround(255 * s));
    };
    QImage seen(shot.size(), QImage::Format_RGB32);
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const std::array<double, 3> c = seenWith(vision, shot.pixel(x, y));
            seen.setPixel(x, y, qRgb(encode(c[0]), encode(c[1]), encode(c[2])));
        }
    }
    return seen;
}

double contrast(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// A dark palette as dark desktop themes give one.
QPalette darkPalette()
{
    QPalette dark;
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x2a, 0x2a, 0x2a);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Light, window.lighter(150));
    dark.setColor(QPalette::Midlight, window.lighter(125));
    dark.setColor(QPalette::Mid, window.darker(125));
    dark.setColor(QPalette::Dark, window.darker(150));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// The application's palette and font for one test ("desktop": as the desktop gave them, "dark":
// a dark palette over the desktop's style), put back afterwards.
struct Desktop
{
    explicit Desktop(const QString &palette, qreal fontPoints = 0)
    {
        if (palette == QLatin1String("dark")) {
            QApplication::setPalette(darkPalette());
        }
        if (fontPoints > 0) {
            QFont font = QApplication::font();
            font.setPointSizeF(fontPoints);
            QApplication::setFont(font);
        }
    }
    ~Desktop()
    {
        QApplication::setPalette(savedPalette);
        QApplication::setFont(savedFont);
    }
    QPalette savedPalette = QApplication::palette();
    QFont savedFont = QApplication::font();
};

struct Window
{
    Window()
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) {
            qWarning("The window did not become active");
        }
    }
    template <typename T = QWidget>
    T *child(const QString &name) const
    {
        return window.findChild<T *>(name);
    }
    BoardPicture *picture() const { return child<BoardPicture>(QStringLiteral("Picture1")); }
    // The window as it reached the screen, in the screen's pixels, after painting what is due.
    QImage shot()
    {
        window.repaint();
        QBackingStore *store = window.backingStore();
        QPaintDevice *device = store ? store->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image) {
            return {};
        }
        QImage image = static_cast<QImage *>(device)->convertToFormat(QImage::Format_RGB32);
        image.setDevicePixelRatio(1);
        return image;
    }
    // The window as the window system shows it: on X, read back from the server.
    QImage grabbed()
    {
        window.repaint();
        return window.screen()->grabWindow(window.winId()).toImage();
    }
    qreal ratio() const { return window.devicePixelRatioF(); }
    // A box on the window, in the screen's pixels.
    QRect deviceRect(const QRect &logical) const
    {
        return QRectF(QPointF(logical.topLeft()) * ratio(), QSizeF(logical.size()) * ratio())
            .toAlignedRect();
    }
    QRect deviceRect(const QWidget *control) const
    {
        return deviceRect(QRect(control->mapTo(&window, QPoint()), control->size()));
    }

    ControlPanel window;
};

// Luminances of the pixels of `shot` whose centres lie between `inner` and `outer` from
// `centre`, all in the screen's pixels.
QList<double> ring(const QImage &shot, QPointF centre, qreal inner, qreal outer)
{
    QList<double> found;
    for (int y = int(centre.y() - outer); y <= int(centre.y() + outer) + 1; ++y) {
        for (int x = int(centre.x() - outer); x <= int(centre.x() + outer) + 1; ++x) {
            const qreal d = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
            if (d >= inner && d <= outer && shot.rect().contains(x, y)) {
                found << luminance(shot.pixel(x, y));
            }
        }
    }
    return found;
}

double mean(const QList<double> &values)
{
    return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

} // namespace

class TestPanelLooks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Where CTest asks for a style that is not installed.
        const QString asked = qEnvironmentVariable("QT_STYLE_OVERRIDE");
        if (!asked.isEmpty() && QApplication::style()->name().compare(asked, Qt::CaseInsensitive)) {
            QSKIP(qPrintable(QStringLiteral("style %1 is not installed").arg(asked)));
        }
        qInfo("style %s, ratio %.2f, font %s", qPrintable(QApplication::style()->name()),
              qApp->devicePixelRatio(), qPrintable(QApplication::font().toString()));
    }

    // WCAG 1.4.11: a lit lamp is told from the board around it and from an unlit lamp by at
    // least 3:1, in luminance alone, as a user without red-green vision or in greyscale sees.
    void litLampStandsOut()
    {
        Window w;
        const qreal r = w.ratio();
        const auto centre = [&](int i) {
            const QRectF lamp(BoardPicture::lampRect(i).translated(w.picture()->pos()));
            return lamp.center() * r;
        };
        for (int i = 0; i < LampCount; ++i) {
            w.picture()->setLamp(i, LampState::On);
        }
        const QImage lit = w.shot();
        QVERIFY(!lit.isNull());
        for (int i = 0; i < LampCount; ++i) {
            w.picture()->setLamp(i, LampState::Off);
        }
        const QImage unlit = w.shot();
        for (int i = 0; i < LampCount; ++i) {
            // The lamp's body, inside its outline; the board from just outside the lit lamp's
            // rounded corners to the rim of the black the LED sits in.
            const double litBody = mean(ring(lit, centre(i), 0, 9 * r));
            const double unlitBody = mean(ring(unlit, centre(i), 0, 9 * r));
            const QList<double> around = ring(lit, centre(i), 15.5 * r, 17.5 * r);
            const double brightestAround = *std::max_element(around.begin(), around.end());
            const QString numbers =
                QStringLiteral("lamp %1: lit %2, unlit %3, board around up to %4")
                    .arg(i)
                    .arg(litBody, 0, 'f', 4)
                    .arg(unlitBody, 0, 'f', 4)
                    .arg(brightestAround, 0, 'f', 4);
            if (i == 0) {
                qInfo("%s: %.2f:1 against the board, %.2f:1 against unlit", qPrintable(numbers),
                      contrast(litBody, brightestAround), contrast(litBody, unlitBody));
            }
            QVERIFY2(contrast(litBody, brightestAround) >= 3, qPrintable(numbers));
            QVERIFY2(contrast(litBody, unlitBody) >= 3, qPrintable(numbers));
        }
    }

    void lampsDifferWithoutRed_data()
    {
        QTest::addColumn<Vision>("vision");
        QTest::newRow("protanopia") << Protanopia;
        QTest::newRow("deuteranopia") << Deuteranopia;
    }

    // WCAG 1.4.1: a lit lamp is pure red, yet it is told from an unlit one without seeing red:
    // to a protanope or a deuteranope the two differ by 3:1 at the lamp's centre or over a fifth
    // of its square at least. With VARNOK_LOOKS_DIR set, the window is saved there as the screen
    // has it and as the simulated eye sees it, lit and unlit, to be looked at.
    void lampsDifferWithoutRed()
    {
        QFETCH(Vision, vision);
        Window w;
        for (int i = 0; i < LampCount; ++i) {
            w.picture()->setLamp(i, LampState::On);
        }
        const QString dir = qEnvironmentVariable("VARNOK_LOOKS_DIR");
        const QImage lit = w.shot();
        QVERIFY(!lit.isNull());
        const QImage litScreen = dir.isEmpty() ? QImage() : w.grabbed();
        for (int i = 0; i < LampCount; ++i) {
            w.picture()->setLamp(i, LampState::Off);
        }
        const QImage unlit = w.shot();
        const QImage unlitScreen = dir.isEmpty() ? QImage() : w.grabbed();
        if (!dir.isEmpty()) {
            const QString tag = QString::fromLatin1(QTest::currentDataTag());
            QVERIFY(litScreen.save(dir + QStringLiteral("/lit.png")));
            QVERIFY(unlitScreen.save(dir + QStringLiteral("/unlit.png")));
            QVERIFY(
                simulated(litScreen, vision).save(dir + QStringLiteral("/lit-%1.png").arg(tag)));
            QVERIFY(simulated(unlitScreen, vision)
                        .save(dir + QStringLiteral("/unlit-%1.png").arg(tag)));
        }
        for (int i = 0; i < LampCount; ++i) {
            const QRect box =
                w.deviceRect(BoardPicture::lampRect(i).translated(w.picture()->pos()));
            const auto differ = [&](int x, int y) {
                return contrast(luminanceWith(vision, lit.pixel(x, y)),
                                luminanceWith(vision, unlit.pixel(x, y)));
            };
            int differing = 0;
            for (int y = box.top(); y <= box.bottom(); ++y) {
                for (int x = box.left(); x <= box.right(); ++x) {
                    differing += differ(x, y) >= 3;
                }
            }
            const QPoint centre = box.center();
            const double atCentre = differ(centre.x(), centre.y());
            const QString numbers =
                QStringLiteral("lamp %1: %2 of %3 pixels differ by 3:1, %4:1 at the centre")
                    .arg(i)
                    .arg(differing)
                    .arg(box.width() * box.height())
                    .arg(atCentre, 0, 'f', 2);
            if (i == 0) {
                qInfo("%s", qPrintable(numbers));
            }
            QCOMPARE(QColor(lit.pixel(centre)), QColor(Qt::red));
            QVERIFY2(atCentre >= 3 || 5 * differing >= box.width() * box.height(),
                     qPrintable(numbers));
        }
    }

    void focusStandsOut_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::addColumn<QString>("control");
        for (const char *palette : {"desktop", "dark"}) {
            for (const char *control : {"OutOn0", "CmdOff3", "Text1", "Command1"}) {
                QTest::addRow("%s %s", palette, control) << palette << control;
            }
        }
    }

    // WCAG 2.4.7 and 1.4.11: the pixels that change when a control takes the focus change by
    // 3:1 at least, and there are at least as many as a one-pixel outline all round it has.
    void focusStandsOut()
    {
        QFETCH(QString, palette);
        QFETCH(QString, control);
        Desktop desktop(palette);
        Window w;
        QWidget *target = w.child(control);
        QWidget *elsewhere = w.child(control == QLatin1String("OutOn0") ? QStringLiteral("Command1")
                                                                        : QStringLiteral("OutOn0"));
        elsewhere->setFocus(Qt::TabFocusReason);
        QVERIFY(!target->hasFocus());
        const QImage before = w.shot();
        target->setFocus(Qt::TabFocusReason);
        QVERIFY(target->hasFocus());
        const QImage after = w.shot();
        const QRect box = w.deviceRect(target);
        int changed = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                changed +=
                    contrast(luminance(before.pixel(x, y)), luminance(after.pixel(x, y))) >= 3;
            }
        }
        const int outline = 2 * (box.width() + box.height());
        QVERIFY2(changed >= outline,
                 qPrintable(QStringLiteral("%1 pixels change by 3:1, an outline has %2")
                                .arg(changed)
                                .arg(outline)));
    }

    void focusRingStandsOutFromTheCard_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::addColumn<QString>("button");
        for (const char *palette : {"desktop", "dark"}) {
            for (int k = 0; k < OutputCount; ++k) {
                for (const char *kind : {"OutOn", "CmdOff"}) {
                    QTest::addRow("%s %s%d", palette, kind, k)
                        << palette << QStringLiteral("%1%2").arg(QLatin1String(kind)).arg(k);
                }
            }
        }
    }

    // WCAG 1.4.11: a relay button's focus ring stands out by 3:1 from the relay card it lies on,
    // on each side where the card meets it (the On and Off buttons of a relay meet each other).
    // With VARNOK_LOOKS_DIR set, the window is saved there, to be looked at.
    void focusRingStandsOutFromTheCard()
    {
        QFETCH(QString, palette);
        QFETCH(QString, button);
        Desktop desktop(palette);
        Window w;
        QWidget *target = w.child(button);
        target->setFocus(Qt::TabFocusReason);
        QVERIFY(target->hasFocus());
        const QImage shot = w.shot();
        if (const QString dir = qEnvironmentVariable("VARNOK_LOOKS_DIR"); !dir.isEmpty()) {
            const QString name = QStringLiteral("/focus-%1-%2.png")
                                     .arg(QApplication::style()->name(),
                                          QString::fromLatin1(QTest::currentDataTag()))
                                     .replace(u' ', u'-');
            QVERIFY(w.grabbed().save(dir + name));
        }
        // The screen's pixels whose centres lie on the button, as its painting fills them.
        const QRectF logical(target->mapTo(&w.window, QPoint()), target->size());
        const auto first = [&](qreal edge) { return qCeil(edge * w.ratio() - 0.5); };
        const auto last = [&](qreal edge) { return qFloor(edge * w.ratio() - 0.5); };
        const QRect box(
            QPoint(first(logical.left()), first(logical.top())),
            QPoint(last(logical.left() + logical.width()), last(logical.top() + logical.height())));
        const int corner = qCeil(3 * w.ratio());
        // Each side as the ring's outermost pixels and the card's pixels next to them.
        struct Side
        {
            const char *name;
            QPoint first;
            QPoint along;
            QPoint outward;
            int length;
        };
        QList<Side> sides{{"left", box.topLeft(), {0, 1}, {-1, 0}, box.height()},
                          {"right", box.topRight(), {0, 1}, {1, 0}, box.height()}};
        if (button.startsWith(QLatin1String("OutOn"))) {
            sides.append({"top", box.topLeft(), {1, 0}, {0, -1}, box.width()});
        } else {
            sides.append({"bottom", box.bottomLeft(), {1, 0}, {0, 1}, box.width()});
        }
        for (const Side &side : sides) {
            QList<double> ratios;
            for (int i = corner; i < side.length - corner; ++i) {
                const QPoint ring = side.first + i * side.along;
                ratios << contrast(luminance(shot.pixel(ring)),
                                   luminance(shot.pixel(ring + side.outward)));
            }
            std::sort(ratios.begin(), ratios.end());
            const QString numbers = QStringLiteral("%1 side: %2:1 at least, %3:1 in the middle")
                                        .arg(QLatin1String(side.name))
                                        .arg(ratios.first(), 0, 'f', 2)
                                        .arg(ratios[ratios.size() / 2], 0, 'f', 2);
            qInfo("%s", qPrintable(numbers));
            QVERIFY2(ratios.first() >= 3, qPrintable(numbers));
        }
    }

    void fieldFrameStandsOut_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::newRow("desktop") << "desktop";
        QTest::newRow("dark") << "dark";
    }

    // WCAG 1.4.11: the field's edge stands out from the window around it, without the focus.
    void fieldFrameStandsOut()
    {
        QFETCH(QString, palette);
        Desktop desktop(palette);
        Window w;
        auto *field = w.child<QLineEdit>(QStringLiteral("Text1"));
        w.child(QStringLiteral("Command1"))->setFocus();
        const QImage shot = w.shot();
        // The middle of the field's outermost logical pixel row and of the window's row two
        // pixels beyond it, in the screen's pixels.
        const QRect box = field->geometry();
        const auto at = [&](qreal y) {
            return shot.pixel(int((box.center().x() + 0.5) * w.ratio()), int(y * w.ratio()));
        };
        for (const auto &[edge, outside] : {std::pair{box.top() + 0.5, box.top() - 1.5},
                                            std::pair{box.bottom() + 0.5, box.bottom() + 2.5}}) {
            const double ratio = contrast(luminance(at(edge)), luminance(at(outside)));
            QVERIFY2(ratio >= 3,
                     qPrintable(
                         QStringLiteral("frame at row %1: %2:1").arg(edge).arg(ratio, 0, 'f', 2)));
        }
    }

    void textsFit_data()
    {
        QTest::addColumn<qreal>("points");
        QTest::newRow("desktop font") << 0.0;
        QTest::newRow("16 pt") << 16.0;
    }

    // No caption or text is clipped by its control, whatever font the desktop has; the label's
    // font keeps its designed size.
    void textsFit()
    {
        QFETCH(qreal, points);
        Desktop desktop(QStringLiteral("desktop"), points);
        Window w;
        const auto fits = [](const QWidget *control, const QString &text, const QRect &room) {
            const QFontMetrics metrics(control->font());
            const QString what = QStringLiteral("%1 \"%2\": %3 x %4 px in %5 x %6")
                                     .arg(control->objectName(), text)
                                     .arg(metrics.horizontalAdvance(text))
                                     .arg(metrics.height())
                                     .arg(room.width())
                                     .arg(room.height());
            return std::pair{metrics.horizontalAdvance(text) <= room.width() &&
                                 metrics.height() <= room.height(),
                             what};
        };
        QList<QPushButton *> buttons = w.window.findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 2 * OutputCount + 1);
        for (QPushButton *button : buttons) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.rect = button->rect();
            const QRect room =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            QStringList texts{button->text()};
            if (button->objectName() == QLatin1String("Command1")) {
                texts = QStringList{QStringLiteral("Open"), QStringLiteral("Close")};
            }
            for (const QString &text : texts) {
                const auto [ok, what] = fits(button, text, room);
                QVERIFY2(ok, qPrintable(what));
            }
        }
        auto *field = w.child<QLineEdit>(QStringLiteral("Text1"));
        QStyleOptionFrame option;
        option.initFrom(field);
        option.rect = field->rect();
        option.lineWidth =
            field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
        const QRect fieldRoom = field->style()
                                    ->subElementRect(QStyle::SE_LineEditContents, &option, field)
                                    .adjusted(2, 0, -2, 0);
        const auto [fieldFits, fieldWhat] = fits(field, QStringLiteral("00"), fieldRoom);
        QVERIFY2(fieldFits, qPrintable(fieldWhat));

        auto *label1 = w.child<QLabel>(QStringLiteral("Label1"));
        const auto [addressFits, addressWhat] = fits(label1, label1->text(), label1->rect());
        QVERIFY2(addressFits, qPrintable(addressWhat));
        // The port label shows left of the field, which covers the rest of its box.
        auto *label2 = w.child<QLabel>(QStringLiteral("Label2"));
        const QRect visible(0, 0, field->x() - label2->x(), label2->height());
        const auto [labelFits, labelWhat] = fits(label2, label2->text().trimmed(), visible);
        QVERIFY2(labelFits, qPrintable(labelWhat));
        QCOMPARE(QFontInfo(label2->font()).pixelSize(), 13);
    }

    // A device path in an error message is never split over two lines of the dialog.
    void devicePathsStayWhole()
    {
        Window w;
        const QStringList devices{
            QStringLiteral("/dev/ttyS0"),   QStringLiteral("/dev/ttyS1"),
            QStringLiteral("/dev/ttyS2"),   QStringLiteral("/dev/ttyS3"),
            QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1"),
            QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/serial/by-id/usb-FTDI-port0")};
        w.child<MSComm>(QStringLiteral("MSComm1"))->setPortMap(mapTo(devices));
        w.child<QLineEdit>(QStringLiteral("Text1"))->setText(QStringLiteral("77"));
        auto *open = w.child<QPushButton>(QStringLiteral("Command1"));
        QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {},
                          open->mapTo(&w.window, open->rect().center()));
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = w.window.findChild<QMessageBox *>()) && box->isVisible(),
                                 testing::Patience);
        QCOMPARE(box->text(), QStringLiteral("Error 201"));
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(label);
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisible() && label->width() > 0, testing::Patience);

        // Laid out as the label lays out its text, at its width.
        QTextLayout layout(label->text(), label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(label->contentsRect().width());
            lines << label->text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
        }
        layout.endLayout();
        QVERIFY2(lines.size() > 2, qPrintable(lines.join(u'|')));
        for (const QString &device : devices) {
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                                 [&](const QString &line) { return line.contains(device); }),
                     qPrintable(device + QStringLiteral(" split in: ") + lines.join(u'|')));
        }
        box->close();
    }
};

QTEST_MAIN(TestPanelLooks)
#include "tst_panellooks.moc"
