#pragma once

#include "protocol.h"

#include <QObject>

#include <array>

class QPushButton;

namespace varnok {

// The arrow keys move the focus between the relay buttons as they stand on the board: Up and
// Down along the column (relay 1 on, relay 1 off, relay 2 on, ...), Left and Right to the same
// button of the relay before or after. Qt's buttons would otherwise follow the Tab order, in
// which all four On buttons come before the Off buttons. Tab itself is left alone.
class ArrowKeysFollowTheBoard : public QObject
{
    Q_OBJECT

public:
    ArrowKeysFollowTheBoard(const std::array<QPushButton *, OutputCount> &on,
                            const std::array<QPushButton *, OutputCount> &off, QObject *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The buttons as they stand, top to bottom: relay k's On at 2k, its Off at 2k + 1.
    std::array<QPushButton *, 2 * OutputCount> m_column{};
};

} // namespace varnok
