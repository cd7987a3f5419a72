#pragma once

#include <QByteArrayView>
#include <QString>

namespace varnok::ctl {

// Standard output: one line, passed on at once so a pipe sees each event as it happens. False
// if it could not be written; the reason is said on standard error, once.
[[nodiscard]] bool printLine(QByteArrayView line);

// Standard output: text as it is. False as for printLine.
[[nodiscard]] bool printText(QByteArrayView text);

// Flushes and closes standard output, as the program's last step. False if output was lost,
// said on standard error unless printLine said it already.
[[nodiscard]] bool finishOutput();

} // namespace varnok::ctl
