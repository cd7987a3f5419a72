#pragma once

#include "error.h"
#include "messagetext.h"

#include <QString>

namespace varnok {

// What a program tells on standard error, in the one form every program of the package uses:
// one line, the program's name (the application's) and a colon, then sentences
// (messagetext.h).

// "program: Message."
void printProgramMessage(const QString &message);

// "program: Error 205: /dev/ttyUSB0 is in use by ... Advice." The program adds its own advice.
void printProgramError(const Error &error, const QString &advice = QString());

// A usage error (exit status 2), with the way to more help as a sentence of its own: "Unknown
// option 'bogus'. See --help."
QString usageMessage(const QString &message);

// "program: Message. See --help."
void printUsageError(const QString &message);

// A service's line for its journal, which stamps it with the time and the program: the
// sentences alone, one line per event.
void printLogLine(const QString &line);

} // namespace varnok
