// Measures a click in the panel's window to its relay lamp, on a local port and through a real
// mosquitto and the real varnok-mqtt with its board on a pty, the two windows clicked in turn in
// the same run, and prints a Markdown table. Through the broker the relay lamp follows the
// bridge's published state, so the time measured is to that state reaching the lamp, once the
// command went out on the bridge's line. Run it through scripts/bench.
#include "boardpicture.h"
#include "brokerboards.h"
#include "brokeroptions.h"
#include "brokerport.h"
#include "commandsender.h"
#include "controlpanel.h"

#include "mqtttest.h"
#include "testpty.h"

#include "boardend.h"
#include "spread.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace varnok;
using namespace varnok::testing::mqtt;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Rounds = 1000;
// Clicks on each window before the measured ones, while the caches and the connections warm up.
constexpr int WarmUp = 20;
const QString BoardId = QStringLiteral("bench");

// Waits in the event loop until `done` holds; false once a bound that only a fault reaches has
// passed.
template <typename Done>
bool waitFor(Done done)
{
    // Wakes the wait now and then, so that what never comes ends it.
    QTimer wake;
    wake.start(100);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// One panel window with a port open, clicked as a mouse clicks it.
class Panel
{
public:
    Panel()
    {
        window.setErrorReport([this](const Error &error) { errors << error; });
    }

    // Port 1, whichever kind the window numbers first.
    bool open()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            return false;
        }
        click(QStringLiteral("Command1"));
        return button(QStringLiteral("Command1"))->text() == QStringLiteral("Close");
    }

    QPushButton *button(const QString &name) const { return window.findChild<QPushButton *>(name); }
    QPoint centre(const QString &name) const
    {
        const QPushButton *target = button(name);
        return target->mapTo(&window, target->rect().center());
    }
    LampState lamp(int index) const
    {
        return window.findChild<BoardPicture *>(QStringLiteral("Picture1"))->lamp(index);
    }

    // The pointer onto the button, and what that shows (a hover look) shown, before a click.
    void pointAt(const QString &name)
    {
        QTest::mouseMove(window.windowHandle(), centre(name));
        QCoreApplication::processEvents();
    }
    void click(const QString &name)
    {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, centre(name));
    }

    ControlPanel window;
    QList<Error> errors;
};

// Round `round`'s button: On and Off in turn on each relay, so every click changes its lamp.
struct Click
{
    explicit Click(int round)
        : relay((round / 2) % OutputCount)
        , on(round % 2 == 0)
        , button((on ? QStringLiteral("OutOn%1") : QStringLiteral("CmdOff%1")).arg(relay))
    {}
    LampState wanted() const { return on ? LampState::On : LampState::Off; }

    int relay;
    bool on;
    QString button;
};

// Times from the click, in ms, of one window's clicks.
struct Samples
{
    // The click's handler done: on a local port the command is out and the lamp set; through
    // the broker the set is handed to the socket, and the lamp set by the click itself.
    std::vector<double> handled;
    // The command's carriage return read at the board's end of its pty.
    std::vector<double> lastByte;
    // The relay lamp showing the click: on a local port set by the handler; through the broker
    // set again from the state the bridge published.
    std::vector<double> lamp;
};

// The local window: the lamp is set by the click's handler, once the command went out.
bool clickLocal(Panel &panel, BoardEnd &board, int round, Samples *into)
{
    const Click click(round);
    std::optional<Clock::time_point> handled;
    QPushButton *button = panel.button(click.button);
    const QMetaObject::Connection watch =
        QObject::connect(button, &QPushButton::clicked, [&] { handled = Clock::now(); });
    panel.pointAt(click.button);
    board.lastByte.reset();
    const Clock::time_point start = Clock::now();
    panel.click(click.button);
    QObject::disconnect(watch);
    const std::optional<Clock::time_point> last = board.lastByte.wait();
    if (!handled || !last || panel.lamp(InputCount + click.relay) != click.wanted()) {
        return false;
    }
    if (into) {
        into->handled.push_back(millis(*handled - start));
        into->lastByte.push_back(millis(*last - start));
        into->lamp.push_back(millis(*handled - start));
    }
    return true;
}

// The window through the broker: the click's handler publishes the set, and the relay lamp is
// set when the bridge's state for it comes back.
bool clickRemote(Panel &panel, BrokerPort &port, BoardEnd &board, int round, Samples *into)
{
    const Click click(round);
    std::optional<Clock::time_point> handled;
    std::optional<Clock::time_point> shown;
    QPushButton *button = panel.button(click.button);
    const QMetaObject::Connection watchClick =
        QObject::connect(button, &QPushButton::clicked, [&] { handled = Clock::now(); });
    // Connected after the window's own handler, so this runs once the lamp has been set.
    const QMetaObject::Connection watchState =
        QObject::connect(&port, &BrokerPort::relayState, [&](int relay, bool on) {
            if (relay == click.relay && on == click.on &&
                panel.lamp(InputCount + relay) == click.wanted()) {
                shown = Clock::now();
            }
        });
    panel.pointAt(click.button);
    board.lastByte.reset();
    const Clock::time_point start = Clock::now();
    panel.click(click.button);
    const bool came = waitFor([&] { return shown.has_value(); });
    QObject::disconnect(watchClick);
    QObject::disconnect(watchState);
    const std::optional<Clock::time_point> last = board.lastByte.wait();
    if (!came || !handled || !last) {
        return false;
    }
    if (into) {
        into->handled.push_back(millis(*handled - start));
        into->lastByte.push_back(millis(*last - start));
        into->lamp.push_back(millis(*shown - start));
    }
    return true;
}

// The pause as this machine counts it now; a command holds three.
double pauseMillis()
{
    std::vector<double> samples;
    for (int i = 0; i < 1000; ++i) {
        const Clock::time_point start = Clock::now();
        commandPause();
        samples.push_back(millis(Clock::now() - start));
    }
    return spread(samples).median;
}

void differenceRow(const char *what, const std::vector<double> &remote,
                   const std::vector<double> &local, const char *target)
{
    const Spread r = spread(remote);
    const Spread l = spread(local);
    std::printf("| %s | %.3f / %.3f ms | %s |\n", what, r.median - l.median, r.p99 - l.p99, target);
    std::fflush(stdout);
}

std::unique_ptr<BrokerBoards> boardsOn(const TestBroker &broker)
{
    BrokerOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = broker.port();
    options.topicPrefix = QStringLiteral("varnok");
    QString problem;
    auto boards =
        BrokerBoards::connectTo(options, QStringLiteral("bench-panel"), std::nullopt, &problem);
    if (!boards) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
    }
    return boards;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const MosquittoLibrary library;

    TestBroker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "cannot start mosquitto\n");
        return 1;
    }
    Pty bridgePty;
    BridgeProcess bridge(QStringLiteral(VARNOK_MQTT));
    if (!startBridge(broker, bridge, bridgeArguments(broker, bridgePty.slavePath(), BoardId))) {
        std::fprintf(stderr, "varnok-mqtt did not start:\n%s\n", qPrintable(bridge.log()));
        return 1;
    }
    BoardEnd bridgeBoard(bridgePty);

    const std::unique_ptr<BrokerBoards> boards = boardsOn(broker);
    if (!boards) {
        return 1;
    }
    Panel remote;
    remote.window.setLocalPorts([] { return QStringList(); });
    remote.window.useBroker(*boards);
    boards->start();
    if (!waitFor([&] { return boards->isOnline(BoardId); }) || !remote.open()) {
        std::fprintf(stderr, "the board through the broker did not open\n");
        return 1;
    }
    auto *port = remote.window.findChild<BrokerPort *>(QStringLiteral("BrokerPort"));

    Pty localPty;
    BoardEnd localBoard(localPty);
    Panel local;
    const QString localDevice = localPty.slavePath();
    local.window.setLocalPorts([localDevice] { return QStringList{localDevice}; });
    if (!local.open()) {
        std::fprintf(stderr, "the local port did not open\n");
        return 1;
    }

    Samples onLocal;
    Samples onRemote;
    for (int i = 0; i < WarmUp + Rounds; ++i) {
        const bool counted = i >= WarmUp;
        if (!clickLocal(local, localBoard, i, counted ? &onLocal : nullptr) ||
            !clickRemote(remote, *port, bridgeBoard, i, counted ? &onRemote : nullptr)) {
            std::fprintf(stderr, "click %d did not reach its lamp\nvarnok-mqtt:\n%s\n", i,
                         qPrintable(bridge.log()));
            return 1;
        }
    }
    for (const QList<Error> &errors : {local.errors, remote.errors}) {
        for (const Error &error : errors) {
            std::fprintf(stderr, "error %d: %s\n", error.code(), qPrintable(error.message));
        }
    }

    std::printf("| Measure | Result | Target |\n|---|---|---|\n");
    millisRow("Click to its relay lamp, local port (a pty), median / p99", onLocal.lamp, "");
    millisRow("Click to its relay lamp through the broker, set from the bridge's state, median / "
              "p99",
              onRemote.lamp, "");
    differenceRow("  more than on the local port, median / p99", onRemote.lamp, onLocal.lamp,
                  "< 2 ms");
    millisRow("  local: the command's last byte at the pty's far end", onLocal.lastByte, "");
    millisRow("  broker: the click handled, the set handed to the socket",
              onRemote.handled, "");
    millisRow("  broker: the command's last byte at the far end of the bridge's pty",
              onRemote.lastByte, "");
    std::printf("|   one pause, measured here (three in the panel's click, three more in the "
                "bridge) | %.3f ms | |\n",
                pauseMillis());
    std::fflush(stdout);
    return 0;
}
