#pragma once

#include "error.h"

#include <QString>

namespace varnok {

// The wording every program here uses for what it tells its user, whatever carries it (a
// dialog, standard error, the journal). Only text: printing is the programs' own.

// Sentences from a message: line breaks become blanks, the first word is capitalised and the
// end gets a full stop. "cannot read FILE: reason" becomes "Cannot read FILE: reason."
//
// Only an ordinary word at the start is capitalised: a first word of letters alone, followed by
// a blank. A message that starts with anything else keeps it as it is written: a path
// ("cfg/c.conf, line 4: ..."), an option ("--timeout: ..."), a quoted value, or a name followed
// by a colon or a comma ("board: ..."). Nothing inside the message is changed, so a message
// that names a path or a value in its middle shows it as given. A builder whose message starts
// with a name the user gave (a bare word such as a command or a file in the current folder)
// puts punctuation after it, or words the sentence so that it does not start with it.
QString asSentences(QString message);

// A numbered error as it is told: "Error 205: /dev/ttyUSB0 is in use by ..."
QString errorText(const Error &error);

// Text the user or a device gave, as it may be quoted in a message: in double quotes, control
// characters escaped, long text cut short.
QString quotedForMessage(const QString &text);

} // namespace varnok
