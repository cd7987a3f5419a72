#pragma once

#include <QCommandLineOption>
#include <QList>

class QCommandLineParser;

namespace varnok::ctl {

// Every option of the tool's own; the parser adds the help and version options.
struct CommandOptions
{
    QCommandLineOption port{{QStringLiteral("p"), QStringLiteral("port")},
                            QStringLiteral("Use port N, numbered as in the panel (0 is the demo "
                                           "board)."),
                            QStringLiteral("N")};
    QCommandLineOption device{{QStringLiteral("d"), QStringLiteral("device")},
                              QStringLiteral("Use the serial device PATH, such as /dev/ttyUSB0 "
                                             "or /dev/serial/by-id/..."),
                              QStringLiteral("PATH")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("Print JSON: ports one array, status one object, "
                                           "watch one object per line.")};
    QCommandLineOption jsonLines{QStringLiteral("json-lines"),
                                 QStringLiteral("Print one JSON object per line (JSON Lines).")};
    QCommandLineOption timeout{QStringLiteral("timeout"),
                               QStringLiteral("status, ports --probe: wait this long for a "
                                              "status line (default 3s)."),
                               QStringLiteral("DURATION")};
    QCommandLineOption probe{QStringLiteral("probe"),
                             QStringLiteral("ports: open each free port, send nothing, and mark "
                                            "those on which a status line arrives.")};
    QCommandLineOption reconnect{QStringLiteral("reconnect"),
                                 QStringLiteral("watch: wait for a device that goes away, or is "
                                                "not there yet.")};

    // These, then the broker's, in the order --help lists them.
    QList<QCommandLineOption> all() const;
};

// The whole command line's parser: the options, the help and version options, and the help's
// text.
void describeTo(QCommandLineParser &parser, const CommandOptions &options);

} // namespace varnok::ctl
