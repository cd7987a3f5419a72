#pragma once

#include "brokeroptions.h"
#include "duration.h"
#include "inputsformat.h"
#include "portchoice.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace varnok::ctl {

enum class Command
{
    Ports,
    On,
    Off,
    Pulse,
    Status,
    Watch,
};

// A path comes only from --device.
using varnok::PortChoice;

inline constexpr Milliseconds DefaultTimeout{3000};

// A board reached through the broker its bridge publishes on, instead of a port.
struct BrokerTarget
{
    BrokerOptions options;
    QString board; // empty for ports
};

struct Invocation
{
    Command command = Command::Ports;
    PortChoice port;
    QList<int> relays; // 1 to 4, in the order given
    Milliseconds duration{0};
    Milliseconds timeout = DefaultTimeout;
    Format format = Format::Text;
    bool reconnect = false;
    bool probe = false; // ports: listen on each free port for the board
    // Set: through the broker, and `port` is unused.
    std::optional<BrokerTarget> broker;
};

// --help or --version: the text to print, then the program ends well.
struct ShownText
{
    QString text;
};

// --help-all: the help with the options every Qt program takes, which only Qt's parser prints.
struct HelpWithQtOptions
{
};

// A usage error: one line, without the program's name or the pointer to --help.
struct UsageError
{
    QString message;
};

using Parsed = std::variant<Invocation, ShownText, HelpWithQtOptions, UsageError>;

// Reads the whole command line, program name first. Everything is checked here, before any
// port is touched, so bad input sends nothing.
Parsed parseInvocation(const QStringList &arguments);

// Prints the help with Qt's options, as QCommandLineParser does for --help-all, and ends the
// program with status 0.
[[noreturn]] void showHelpWithQtOptions(const QString &program);

} // namespace varnok::ctl
