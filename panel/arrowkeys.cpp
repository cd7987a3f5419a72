#include "arrowkeys.h"

#include <QKeyEvent>
#include <QPushButton>

#include <algorithm>

namespace varnok {

ArrowKeysFollowTheBoard::ArrowKeysFollowTheBoard(const std::array<QPushButton *, OutputCount> &on,
                                                 const std::array<QPushButton *, OutputCount> &off,
                                                 QObject *parent)
    : QObject(parent)
{
    for (std::size_t k = 0; k < OutputCount; ++k) {
        m_column[2 * k] = on[k];
        m_column[2 * k + 1] = off[k];
        on[k]->installEventFilter(this);
        off[k]->installEventFilter(this);
    }
}

bool ArrowKeysFollowTheBoard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto *key = static_cast<QKeyEvent *>(event);
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return false;
    }
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Up:
        step = -1;
        break;
    case Qt::Key_Down:
        step = 1;
        break;
    case Qt::Key_Left:
        step = -2;
        break;
    case Qt::Key_Right:
        step = 2;
        break;
    default:
        return false;
    }
    const auto here = std::find(m_column.begin(), m_column.end(), watched);
    if (here == m_column.end()) {
        return false;
    }
    // At the board's first and last relay the focus stays where it is, rather than leaving the
    // relay buttons or wrapping round.
    const auto to = (here - m_column.begin()) + step;
    if (to >= 0 && to < std::ssize(m_column)) {
        m_column[std::size_t(to)]->setFocus(Qt::TabFocusReason);
    }
    return true;
}

} // namespace varnok
