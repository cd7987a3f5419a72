#pragma once

#include "error.h"

#include <QByteArrayView>
#include <QString>

namespace varnok::ctl {

// Standard output: one line, passed on at once so a pipe sees each event as it happens.
void printLine(QByteArrayView line);

// Standard error: "varnok-ctl: <message>".
void printMessage(const QString &message);

// Standard error: "varnok-ctl: error 204: <message>", as the panel numbers and words it.
void printError(const Error &error);

} // namespace varnok::ctl
