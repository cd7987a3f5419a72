#pragma once

#include "boardsetup.h"
#include "configfile.h"

#include <QStringList>
#include <QStringView>

#include <variant>

namespace varnok {

// Whether `key` is one of the board's settings that only the config file gives:
// relay-N-name, -kind, -pulse and -auto-off, input-N-name, -class and -invert (N any number
// here; it is checked when the file is read), interlock and interlock-wait.
bool isBoardKey(QStringView key);

// Whether `key` may stand on more than one line: interlock, one group each.
bool mayRepeat(QStringView key);

// Home Assistant's binary sensor device classes.
const QStringList &inputClasses();

// Longest name of a relay, an input or an area, in characters.
inline constexpr qsizetype LongestName = 100;

// The board's setup from the file's board keys and from relays-at-start, status-timeout and
// suggested-area, whose command-line values win over the file's. A problem names the file's
// line, or the option.
std::variant<BoardSetup, QString> parseBoardSetup(const ConfigFile &file,
                                                  const SettingValues &fromCommandLine);

} // namespace varnok
