#pragma once

#include "protocol.h"
#include "readinglines.h"

#include <QByteArrayView>

namespace varnok::ctl {

// Status lines from a port just opened, read by the tools' rule (readinglines.h). Reading can
// begin in the middle of a line the board is sending, and the tail of that line is no reading:
// it is skipped like any other, but without a word, since it is what opening a port mid-line
// always gives. Every later line that is skipped is reported.
class FreshLines
{
public:
    // Calls `onLine(InputStates)` for every reading the chunk completes and
    // `onSkipped(QByteArrayView line)` for every line after the first that is no reading.
    template <typename OnLine, typename OnSkipped>
    void feed(QByteArrayView chunk, OnLine &&onLine, OnSkipped &&onSkipped);

    // The port was opened again: the next line is a first line again.
    void restart();

private:
    ReadingLines m_lines;
    bool m_inFirstLine = true;
};

template <typename OnLine, typename OnSkipped>
void FreshLines::feed(QByteArrayView chunk, OnLine &&onLine, OnSkipped &&onSkipped)
{
    m_lines.feed(
        chunk,
        [&](const InputStates &inputs) {
            m_inFirstLine = false;
            onLine(inputs);
        },
        [&](QByteArrayView line) {
            if (m_inFirstLine) {
                m_inFirstLine = false;
                return;
            }
            onSkipped(line);
        });
}

} // namespace varnok::ctl
