#include "boardpicture.h"

#include "layout.h"

#include <QAccessibleWidget>
#include <QImageReader>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>

namespace varnok {
namespace {

// Screen readers ask for the lamps in words; the words are made only when asked, so a status
// stream costs nothing while no screen reader listens.
class BoardPictureAccessible : public QAccessibleWidget
{
public:
    explicit BoardPictureAccessible(BoardPicture *picture)
        : QAccessibleWidget(picture, QAccessible::Graphic)
    {}

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return QStringLiteral("Board");
        case QAccessible::Description:
            return static_cast<const BoardPicture *>(widget())->lampDescription();
        default:
            return QAccessibleWidget::text(kind);
        }
    }
};

QAccessibleInterface *accessibleBoardPicture(const QString &className, QObject *object)
{
    if (className == QLatin1String(BoardPicture::staticMetaObject.className())) {
        return new BoardPictureAccessible(static_cast<BoardPicture *>(object));
    }
    return nullptr;
}

} // namespace

namespace {

// The board picture is rendered from assets/board.svg at each of these ratios (assets/render.sh):
// common screen scales get a raster drawn for them, pixel for pixel.
struct Raster
{
    qreal ratio;
    const char *path;
};
constexpr std::array<Raster, 5> Rasters{{{1.0, ":/assets/board.png"},
                                         {1.25, ":/assets/board@1.25x.png"},
                                         {1.5, ":/assets/board@1.5x.png"},
                                         {1.75, ":/assets/board@1.75x.png"},
                                         {2.0, ":/assets/board@2x.png"}}};
constexpr QSize BoardSize(408, 349);

QImage readRaster(const char *path)
{
    // Told it is a PNG, the reader uses Qt's own decoder, without loading every image format
    // plugin installed to ask whether it would rather read the file.
    QImageReader reader(QString::fromLatin1(path), "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// The picture in the screen's pixels at `ratio`.
QImage boardFor(qreal ratio)
{
    // Scale factors reach the screen rounded (1.1 comes out as 1.0999...).
    const auto exact = std::find_if(Rasters.begin(), Rasters.end(), [ratio](const Raster &r) {
        return qAbs(r.ratio - ratio) < 0.01;
    });
    if (exact != Rasters.end()) {
        return readRaster(exact->path);
    }
    // Any other ratio: the next larger raster (the largest above 2), scaled smoothly to the
    // screen's pixels.
    const auto larger = std::find_if(Rasters.begin(), Rasters.end(),
                                     [ratio](const Raster &r) { return r.ratio > ratio; });
    return readRaster(larger != Rasters.end() ? larger->path : Rasters.back().path)
        .scaled(QSizeF(BoardSize * ratio).toSize(), Qt::IgnoreAspectRatio,
                Qt::SmoothTransformation);
}

} // namespace

BoardPicture::BoardPicture(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleBoardPicture);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

const QPixmap &BoardPicture::board() const
{
    loadBoard();
    return m_board;
}

// Decoded when first drawn, and again for a screen of another scale.
void BoardPicture::loadBoard() const
{
    const qreal ratio = devicePixelRatioF();
    if (!m_board.isNull() && qFuzzyCompare(m_board.devicePixelRatio(), ratio)) {
        return;
    }
    m_board = QPixmap::fromImage(boardFor(ratio));
    m_board.setDevicePixelRatio(ratio);
}

const QPixmap &BoardPicture::look(LampState state)
{
    QPixmap &look = m_looks[std::size_t(state)];
    if (look.isNull() || !qFuzzyCompare(look.devicePixelRatio(), m_board.devicePixelRatio())) {
        look = lampLook(state, m_board.devicePixelRatio());
    }
    return look;
}

QList<QColor> BoardPicture::coloursAround(const QRect &rect) const
{
    if (m_samples.isNull()) {
        m_samples = readRaster(Rasters.front().path);
    }
    const QRect frame = rect.adjusted(-1, -1, 1, 1) & m_samples.rect();
    QList<QColor> colours;
    if (frame.isEmpty()) {
        return colours;
    }
    colours.reserve(2 * (frame.width() + frame.height()));
    for (int x = frame.left(); x <= frame.right(); ++x) {
        colours << m_samples.pixelColor(x, frame.top()) << m_samples.pixelColor(x, frame.bottom());
    }
    for (int y = frame.top() + 1; y < frame.bottom(); ++y) {
        colours << m_samples.pixelColor(frame.left(), y) << m_samples.pixelColor(frame.right(), y);
    }
    return colours;
}

QString BoardPicture::lampDescription() const
{
    QString text;
    text.reserve(120);
    for (int i = 0; i < LampCount; ++i) {
        if (i == 0) {
            text += QLatin1String("Inputs: ");
        } else if (i == InputCount) {
            text += QLatin1String(". Outputs: ");
        } else {
            text += QLatin1String(", ");
        }
        text += QChar(u'1' + i % InputCount);
        text += m_lamps[i] == LampState::On    ? QLatin1String(" on")
                : m_lamps[i] == LampState::Off ? QLatin1String(" off")
                                               : QLatin1String(" not set");
    }
    text += u'.';
    return text;
}

void BoardPicture::setLamp(int index, LampState state)
{
    if (index < 0 || index >= LampCount) {
        return;
    }
    const LampState before = m_lamps[index];
    m_lamps[index] = state;
    // The lamp is set on every call; it is repainted when its look changes, since a board
    // repeating its inputs ten times a second would otherwise repaint the same pixels.
    if (before == state) {
        return;
    }
    // Screen readers are told of the change by the window, once for the lamps set together.
    update(lampRect(index));
}

QRect BoardPicture::lampRect(int index)
{
    return layout::Led.at(index);
}

void BoardPicture::paintEvent(QPaintEvent *event)
{
    loadBoard();
    QPainter painter(this);
    // Only the parts asked for: a lamp change repaints a few small rectangles. The picture's
    // pixels are the screen's, so it is copied, never scaled; each part gets a clip of its own,
    // which the painter copies fast, where a clip of many parts would cost ten times as much.
    const QRect board(QPoint(0, 0), BoardSize);
    for (const QRect &part : event->region() - board) {
        painter.fillRect(part, palette().window());
    }
    for (const QRect &part : event->region() & board) {
        painter.setClipRect(part);
        painter.drawPixmap(QPoint(0, 0), m_board);
    }
    painter.setClipping(false);
    for (int i = 0; i < LampCount; ++i) {
        if (event->region().intersects(lampRect(i))) {
            painter.drawPixmap(lampRect(i).topLeft(), look(m_lamps[i]));
        }
    }
}

} // namespace varnok
