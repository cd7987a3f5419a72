#pragma once

#include <QString>

namespace varnok {

// A program's own message, worded as every program here words one on stderr: one line, the
// program's name and a colon, then sentences. "cannot read FILE: reason" becomes "Cannot read
// FILE: reason."
//
// Only an ordinary word at the start is capitalised: a first word of letters alone, followed by
// a blank. A message that starts with anything else keeps it as it is written: a path
// ("cfg/c.conf, line 4: ..."), an option ("--timeout: ..."), a quoted value, or a name followed
// by a colon or a comma ("board: ..."). Nothing inside the message is changed, so a message
// that names a path or a value in its middle shows it as given. A builder whose message starts
// with a name the user gave (a bare word such as a command or a file in the current folder)
// puts punctuation after it, or words the sentence so that it does not start with it.
QString asSentences(QString message);

// Prints "program: Message." on stderr, the program being the application's name.
void printProgramMessage(const QString &message);

// A usage error (exit status 2) in the one form every program of the package uses, with the
// way to more help as a sentence of its own: "Unknown option 'bogus'. See --help."
QString usageMessage(const QString &message);

// Prints "program: Message. See --help." on stderr, the program being the application's name.
void printUsageError(const QString &message);

} // namespace varnok
