#pragma once

#include "lineassembler.h"
#include "protocol.h"

#include <QByteArrayView>

namespace varnok::ctl {

// Status lines from a port just opened. Reading can begin in the middle of a line the board is
// sending, and the tail of that line would read as a line of its own with its states in the
// wrong places. So a first line shorter than a whole status line ("I" and one state per input)
// is dropped; every later line is read as the panel reads it.
class FreshLines
{
public:
    static constexpr qsizetype WholeLine = 1 + InputCount;

    // Calls `onLine(InputStates)` for every line the chunk completes, oldest first.
    template <typename OnLine>
    void feed(QByteArrayView chunk, OnLine &&onLine);

    // The port was opened again: the next line is a first line again.
    void restart();

private:
    LineAssembler m_lines;
    bool m_inFirstLine = true;
    qsizetype m_firstLineLength = 0;
};

template <typename OnLine>
void FreshLines::feed(QByteArrayView chunk, OnLine &&onLine)
{
    if (m_inFirstLine) {
        const qsizetype end = chunk.indexOf(CarriageReturn);
        if (end < 0) {
            m_firstLineLength += chunk.size();
            m_lines.feed(chunk, onLine);
            return;
        }
        m_inFirstLine = false;
        if (m_firstLineLength + end < WholeLine) {
            m_lines.clear();
            chunk = chunk.sliced(end + 1);
        }
    }
    m_lines.feed(chunk, onLine);
}

} // namespace varnok::ctl
