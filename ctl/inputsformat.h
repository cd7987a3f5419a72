#pragma once

#include "protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace varnok::ctl {

// Text, or JSON: with Json a command's whole output is one JSON document where it has an end
// (ports: an array; status: an object), and a stream (watch) is one object per line; with
// JsonLines every object is a line of its own (ports: one per port).
enum class Format
{
    Text,
    Json,
    JsonLines,
};

// "in1=on in2=off in3=off in4=on": the inputs as words a shell script can take apart.
QByteArray inputsWords(const InputStates &inputs);

// ISO 8601 to the millisecond, with the offset from UTC written out:
// "2025-03-14T09:26:53.589+01:00" ("Z" in UTC).
QString timestamp(const QDateTime &time);

// One line of output for inputs read at `time`, without the line feed. JSON is always
// {"inputs": [...], "time": "..."}; text carries the time in front only if `timeInText`.
QByteArray inputsLine(const InputStates &inputs, const QDateTime &time, Format format,
                      bool timeInText);

} // namespace varnok::ctl
