#include "boardpicture.h"

#include "layout.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QPaintEvent>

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

BoardPicture::BoardPicture(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    loadBoard();
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleBoardPicture);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

void BoardPicture::loadBoard()
{
    const bool sharp = devicePixelRatioF() > 1.0;
    if (!m_board.isNull() && sharp == (m_board.devicePixelRatio() > 1.0)) {
        return;
    }
    const qreal ratio = sharp ? 2.0 : 1.0;
    m_board = QPixmap(sharp ? QStringLiteral(":/assets/board@2x.png")
                            : QStringLiteral(":/assets/board.png"));
    m_board.setDevicePixelRatio(ratio);
    for (const LampState state : {LampState::Design, LampState::On, LampState::Off}) {
        m_looks[std::size_t(state)] = lampLook(state, ratio);
    }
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
    update(lampRect(index));
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

QRect BoardPicture::lampRect(int index)
{
    return layout::Led.at(index);
}

void BoardPicture::paintEvent(QPaintEvent *event)
{
    loadBoard();
    QPainter painter(this);
    const QRect board(QPoint(0, 0), m_board.deviceIndependentSize().toSize());
    const qreal ratio = m_board.devicePixelRatio();
    // Only the parts asked for: a lamp change repaints a few small rectangles.
    for (const QRect &part : event->region()) {
        if (!board.contains(part)) {
            painter.fillRect(part, palette().window());
        }
        const QRect shown = part & board;
        if (!shown.isEmpty()) {
            const QRectF source(QPointF(shown.topLeft()) * ratio, QSizeF(shown.size()) * ratio);
            painter.drawPixmap(shown, m_board, source);
        }
    }
    for (int i = 0; i < LampCount; ++i) {
        if (event->region().intersects(lampRect(i))) {
            painter.drawPixmap(lampRect(i).topLeft(), m_looks[std::size_t(m_lamps[i])]);
        }
    }
}

} // namespace varnok
