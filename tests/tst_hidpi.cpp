#include "boardpicture.h"
#include "controlpanel.h"
#include "layout.h"

#include <QPushButton>
#include <QTest>

using namespace varnok;

// Runs with QT_SCALE_FACTOR=2 (set by the build): the picture must come from its 2x raster, with
// everything on it where it is at scale 1, in logical pixels.
class TestHiDpi : public QObject
{
    Q_OBJECT

private slots:
    void boardIsDrawnFromTheSharpRaster()
    {
        ControlPanel window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.devicePixelRatioF(), 2.0);

        auto *picture = window.findChild<BoardPicture *>(QStringLiteral("Picture1"));
        const QImage shown = picture->grab().toImage();
        QCOMPARE(picture->board().devicePixelRatio(), 2.0);
        QCOMPARE(picture->board().size(), QSize(816, 698));
        QCOMPARE(picture->board().deviceIndependentSize(), QSizeF(408, 349));
        QCOMPARE(shown.devicePixelRatio(), 2.0);

        QCOMPARE(window.size(), layout::WindowSize);
        QCOMPARE(picture->geometry(), layout::Picture1);
        QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("OutOn2"))->geometry(),
                 layout::OutOn[2]);
        QCOMPARE(BoardPicture::lampRect(7), layout::Led[7]);
    }
};

QTEST_MAIN(TestHiDpi)
#include "tst_hidpi.moc"
