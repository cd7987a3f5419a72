#include "boardpicture.h"
#include "controlpanel.h"
#include "layout.h"
#include "patience.h"

#include <QBackingStore>
#include <QImageReader>
#include <QPushButton>
#include <QSet>
#include <QTest>

using namespace varnok;

namespace {

// The raster drawn for each scale factor the suite runs at, and its size in pixels. Other
// factors get the next larger raster scaled smoothly.
struct Expected
{
    qreal ratio;
    const char *raster;
    QSize pixels;
};
constexpr Expected Scales[] = {
    {1.25, ":/assets/board@1.25x.png", {510, 436}}, {1.5, ":/assets/board@1.5x.png", {612, 524}},
    {1.75, ":/assets/board@1.75x.png", {714, 611}}, {2.0, ":/assets/board@2x.png", {816, 698}},
    {1.1, ":/assets/board@1.25x.png", {449, 384}},
};

QImage onScreen(QWidget &window)
{
    QBackingStore *store = window.backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) {
        return {};
    }
    return static_cast<QImage *>(device)->convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Runs at the QT_SCALE_FACTOR the build sets for each entry (1.25, 1.5, 1.75, 2 and 1.1): the
// picture is drawn in the screen's own pixels, from the raster rendered for that scale, with
// everything on it where it is at scale 1, in logical pixels.
class TestHiDpi : public QObject
{
    Q_OBJECT

private slots:
    void boardIsDrawnInTheScreensPixels()
    {
        ControlPanel window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const qreal ratio = window.devicePixelRatioF();
        const Expected *expected = nullptr;
        for (const Expected &scale : Scales) {
            if (qAbs(scale.ratio - ratio) < 0.01) {
                expected = &scale;
            }
        }
        QVERIFY2(expected, qPrintable(QStringLiteral("no case for ratio %1").arg(ratio)));

        auto *picture = window.findChild<BoardPicture *>(QStringLiteral("Picture1"));
        QCOMPARE(picture->board().devicePixelRatio(), ratio);
        QCOMPARE(picture->board().size(), expected->pixels);

        // What reaches the screen, beside the relay terminals where the small print is: the
        // raster's own pixels, copied without scaling, at the factors it was made for; smoothly
        // scaled pixels at the others.
        QImage shown;
        QTRY_VERIFY_WITH_TIMEOUT(!(shown = onScreen(window)).isNull(), testing::Patience);
        const QRect print(332, 40, 64, 60); // "NO", "COM", "NC" of relay 1, on the board
        const QRect device(QPointF((print.topLeft() + picture->pos()) * ratio).toPoint(),
                           QSizeF(print.size() * ratio).toSize());
        QImage seen = shown.copy(device);
        seen.setDevicePixelRatio(1);
        QImageReader reader(QString::fromLatin1(expected->raster));
        QImage raster = reader.read().convertToFormat(QImage::Format_RGB32);
        raster.setDevicePixelRatio(1);
        if (raster.size() == expected->pixels) {
            QCOMPARE(seen,
                     raster.copy(QRect(QPointF(print.topLeft() * ratio).toPoint(), device.size())));
        } else {
            // Scaled from a larger raster: smooth scaling blends neighbouring pixels into
            // colours the raster does not have, where a nearest-pixel one only copies its own.
            QSet<QRgb> own;
            for (int y = 0; y < raster.height(); ++y) {
                for (int x = 0; x < raster.width(); ++x) {
                    own.insert(raster.pixel(x, y));
                }
            }
            int blended = 0;
            for (int y = 0; y < seen.height(); ++y) {
                for (int x = 0; x < seen.width(); ++x) {
                    blended += !own.contains(seen.pixel(x, y));
                }
            }
            QVERIFY2(blended * 4 > seen.width() * seen.height(),
                     qPrintable(QStringLiteral("%1 of %2 pixels blended")
                                    .arg(blended)
                                    .arg(seen.width() * seen.height())));
        }

        QCOMPARE(window.size(), layout::WindowSize);
        QCOMPARE(picture->geometry(), layout::Picture1);
        QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("OutOn2"))->geometry(),
                 layout::OutOn[2]);
        QCOMPARE(BoardPicture::lampRect(7), layout::Led[7]);
    }
};

QTEST_MAIN(TestHiDpi)
#include "tst_hidpi.moc"
