// Measures the panel on a pty through the real window and serial service, and prints a
// Markdown table: click to last byte on the wire, a status line to its lamp, CPU for a status
// stream, start-up and idle memory. Run it through scripts/bench.
#include "announcer.h"
#include "boardpicture.h"
#include "controlpanel.h"
#include "mscomm.h"
#include "panelactions.h"

#include "forwardingport.h"
#include "mapwatch.h"
#include "testportmap.h"
#include "testpty.h"

#include "spread.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <poll.h>
#include <thread>
#include <vector>

using namespace varnok;
using Clock = std::chrono::steady_clock;

namespace {

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void row(const char *what, const QString &value, const char *target)
{
    std::printf("| %s | %s | %s |\n", what, qPrintable(value), target);
    std::fflush(stdout);
}

// Times each write the actions make through the real port, so the pauses between them can be
// taken off a click exactly, whatever a pause takes on the machine at that moment.
class TimedPort : public ForwardingPort
{
public:
    using ForwardingPort::ForwardingPort;
    Failure setOutput(QStringView text) override
    {
        entered.push_back(Clock::now());
        Failure failure = ForwardingPort::setOutput(text);
        left.push_back(Clock::now());
        return failure;
    }

    std::vector<Clock::time_point> entered;
    std::vector<Clock::time_point> left;
};

struct SilentView : PanelView
{
    QString caption() const override { return shown; }
    void setCaption(const QString &caption) override { shown = caption; }
    QString portText() const override { return QStringLiteral("1"); }
    void setLamp(int, bool) override {}
    void reportError(const Error &) override {}
    QString shown = QStringLiteral("Open");
};

void overheadBeyondPauses()
{
    Pty pty;
    MSComm port;
    port.setPortMap(mapTo({pty.slavePath()}));
    TimedPort timed(port);
    SilentView view;
    PanelActions actions(view, timed);
    actions.Command1_Click();
    std::thread drain([&] { pty.readExactly(2000 * 4, std::chrono::seconds(60)); });

    std::vector<double> overheads;
    for (int i = 0; i < 2000; ++i) {
        timed.entered.clear();
        timed.left.clear();
        const auto start = Clock::now();
        i % 2 ? actions.CmdOff_Click(qint16(i % 4)) : actions.OutOn_Click(qint16(i % 4));
        const auto end = Clock::now();
        Clock::duration pauses{};
        for (std::size_t w = 1; w < timed.entered.size(); ++w) {
            pauses += timed.entered[w] - timed.left[w - 1];
        }
        overheads.push_back(micros(end - start - pauses));
    }
    drain.join();
    const Spread s = spread(overheads);
    row("  overhead beyond the pauses, median / p99",
        QStringLiteral("%1 / %2 µs").arg(s.median, 0, 'f', 1).arg(s.p99, 0, 'f', 1), "< 50 µs");
}

// What one bare one-byte write() to a pty costs on this machine, for comparison: a command is
// four of them by design.
double ptyWriteMicros()
{
    Pty pty;
    const int slave = ::open(qPrintable(pty.slavePath()), O_RDWR | O_NOCTTY);
    std::vector<double> samples;
    for (int i = 0; i < 2000; ++i) {
        const auto start = Clock::now();
        if (::write(slave, "O", 1) != 1) {
            break;
        }
        samples.push_back(micros(Clock::now() - start));
        if (i % 64 == 63) {
            pty.readFor(std::chrono::milliseconds(100));
        }
    }
    ::close(slave);
    return samples.empty() ? 0 : spread(samples).median;
}

void clickToWire(ControlPanel &window, Pty &pty)
{
    constexpr int Clicks = 2000;
    // Written by the reader thread, waited on by this one: the time of each click's last byte
    // in nanoseconds of the steady clock, 0 until it has come.
    std::vector<std::atomic<Clock::rep>> lastByte(Clicks);
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        qsizetype total = 0;
        char buffer[256];
        while (total < qsizetype(Clicks) * 4 && !stop) {
            pollfd fd{pty.master(), POLLIN, 0};
            if (::poll(&fd, 1, 100) == 0) {
                continue;
            }
            const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
            if (n <= 0) {
                failed = true;
                return;
            }
            const Clock::rep now = Clock::now().time_since_epoch().count();
            const qsizetype before = total;
            total += n;
            for (qsizetype c = before / 4; c < total / 4; ++c) {
                lastByte[c].store(now, std::memory_order_release);
            }
        }
    });
    const auto arrived = [&](int click) {
        return Clock::time_point(Clock::duration(lastByte[click].load(std::memory_order_acquire)));
    };

    std::vector<double> totals;
    std::vector<double> handed;
    std::vector<double> pauseSamples;
    std::vector<Clock::time_point> clicked(Clicks);
    const QString names[] = {QStringLiteral("OutOn%1"), QStringLiteral("CmdOff%1")};
    for (int i = 0; i < Clicks && !failed; ++i) {
        auto *button = window.findChild<QPushButton *>(names[i % 2].arg((i / 2) % 4));
        // A pause timed next to each click, in the same conditions, to take off its time.
        const auto pauseStart = Clock::now();
        PanelActions::Delay();
        pauseSamples.push_back(micros(Clock::now() - pauseStart));
        clicked[i] = Clock::now();
        // The click runs the whole handler: when it returns, the carriage return has been
        // handed to the operating system and the lamp set.
        button->click();
        handed.push_back(micros(Clock::now() - clicked[i]));
        QCoreApplication::processEvents();
        // Let the byte land before the next click, so clicks are measured one at a time; a
        // command that never arrives ends the measurement instead of hanging it.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!failed && arrived(i) == Clock::time_point{}) {
            if (Clock::now() > deadline) {
                failed = true;
                break;
            }
            std::this_thread::yield();
        }
    }
    stop = true;
    reader.join();
    if (failed) {
        row("Click to last byte", QStringLiteral("failed: a command did not arrive"), "");
        return;
    }
    for (int i = 0; i < Clicks; ++i) {
        totals.push_back(micros(arrived(i) - clicked[i]));
    }
    const Spread panel = spread(handed);
    const Spread farEnd = spread(totals);
    row("Click to last byte handed to the OS, median / p99",
        QStringLiteral("%1 / %2 µs").arg(panel.median, 0, 'f', 1).arg(panel.p99, 0, 'f', 1), "");
    row("  of which the three pauses, median",
        QStringLiteral("%1 µs").arg(3 * spread(pauseSamples).median, 0, 'f', 1), "");
    overheadBeyondPauses();
    row("Click to last byte read at the pty's far end, median / p99",
        QStringLiteral("%1 / %2 µs").arg(farEnd.median, 0, 'f', 1).arg(farEnd.p99, 0, 'f', 1), "");
    row("  for comparison: one bare one-byte write() to a pty, median",
        QStringLiteral("%1 µs").arg(ptyWriteMicros(), 0, 'f', 1), "");
}

void statusToLamp(BoardPicture &picture, Pty &pty)
{
    std::vector<double> samples;
    // Wakes the wait below now and then, so a line that never lands ends it.
    QTimer wake;
    wake.start(100);
    for (int i = 0; i < 2000; ++i) {
        const bool on = i % 2 == 0;
        const LampState wanted = on ? LampState::On : LampState::Off;
        const QByteArray line = on ? "IAAAA\r" : "IDDDD\r";
        pty.write(line.left(5));
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        pty.write(line.right(1));
        const auto deadline = start + std::chrono::seconds(5);
        while (picture.lamp(0) != wanted || picture.lamp(3) != wanted) {
            if (Clock::now() > deadline) {
                row("Status line's last byte to the lamp", QStringLiteral("failed"), "");
                return;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        samples.push_back(micros(Clock::now() - start));
    }
    const Spread s = spread(samples);
    row("Status line's last byte to the lamp, median / p99",
        QStringLiteral("%1 / %2 µs").arg(s.median, 0, 'f', 1).arg(s.p99, 0, 'f', 1), "< 1 ms");
}

// The share of one core this process uses while a status line arrives every 10 ms for 10 s;
// the writer thread's own time is taken off. `changing`: the inputs change on every line, the
// worst case; otherwise once a second, as when someone works a switch on the board.
double statusStreamCpu(Pty &pty, bool changing)
{
    constexpr auto Length = std::chrono::seconds(10);
    std::atomic<bool> stop{false};
    double writerCpu = 0;
    std::thread writer([&] {
        const double startCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        auto next = Clock::now();
        for (int i = 0; !stop; ++i) {
            const bool odd = (changing ? i : i / 100) % 2;
            pty.write(odd ? "IADAD\r" : "IDADA\r");
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        writerCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - startCpu;
    });
    const double startCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(Length, &loop, &QEventLoop::quit);
    loop.exec();
    stop = true;
    writer.join();
    const double used = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - startCpu - writerCpu;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return 100 * used / wall;
}

void statusStreamRows(Pty &pty)
{
    const auto percent = [](double share) {
        return QStringLiteral("%1 % of one core").arg(share, 0, 'f', 2);
    };
    row("CPU for a status line every 10 ms, over 10 s, inputs changing every second",
        percent(statusStreamCpu(pty, false)), "< 1 %");
    row("  the same, inputs changing on every line", percent(statusStreamCpu(pty, true)), "");

    // The floor: a bare QSerialPort on another pty that only reads the same stream.
    Pty bare;
    QSerialPort port;
    port.setPortName(bare.slavePath());
    port.setBaudRate(MSComm::BaudRate);
    port.open(QIODevice::ReadWrite);
    QObject::connect(&port, &QSerialPort::readyRead, &port, [&port] { port.readAll(); });
    row("  for comparison: a bare QSerialPort only reading that stream",
        percent(statusStreamCpu(bare, false)), "");
}

struct Startup
{
    std::vector<double> mappedMs;
    std::vector<double> rssMiB;
};

double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
            }
        }
    }
    return 0;
}

// From the press of a relay button to the message screen readers are given for it, with
// presses far enough apart that each is told by itself, as at one press a second.
void clickToAnnouncement(ControlPanel &window, Pty &pty)
{
    constexpr int Clicks = 20;
    auto *announcer = window.findChild<Announcer *>();
    std::optional<Clock::time_point> told;
    QObject::connect(announcer, &Announcer::announced, announcer,
                     [&told](const QString &) { told = Clock::now(); });
    // Longer than the panel waits before it tells a change at once again.
    const auto pause = [&pty] {
        const auto until = Clock::now() + std::chrono::milliseconds(600);
        while (Clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        pty.readNow();
    };
    pause();
    std::vector<double> samples;
    for (int i = 0; i < Clicks; ++i) {
        const auto name = i % 2 ? QStringLiteral("CmdOff0") : QStringLiteral("OutOn0");
        auto *button = window.findChild<QPushButton *>(name);
        told.reset();
        const auto start = Clock::now();
        button->click();
        const auto deadline = start + std::chrono::seconds(5);
        while (!told && Clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        if (told) {
            samples.push_back(micros(*told - start) / 1000);
        }
        pause();
    }
    if (samples.empty()) {
        row("Click to its message for screen readers", QStringLiteral("failed: none"), "");
        return;
    }
    row("Click to its message for screen readers, median / worst of 20",
        QStringLiteral("%1 / %2 ms")
            .arg(spread(samples).median, 0, 'f', 1)
            .arg(*std::max_element(samples.begin(), samples.end()), 0, 'f', 1),
        "< 150 ms");
}

// Starts `program` once on the watched display: from just before the start to its window
// mapped, then its memory after a second of idling, and it is ended.
bool startOnce(MapWatch &watch, const QString &program, const QStringList &arguments, Startup &into)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), watch.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    child.setProcessEnvironment(environment);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    watch.drain();
    const Clock::time_point started = Clock::now();
    child.start(program, arguments);
    const std::optional<Clock::time_point> mapped = watch.nextMap(std::chrono::seconds(20));
    if (mapped) {
        into.mappedMs.push_back(micros(*mapped - started) / 1000);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        into.rssMiB.push_back(residentMiB(child.processId()));
    }
    child.terminate();
    if (!child.waitForFinished(10000)) {
        child.kill();
        child.waitForFinished();
    }
    return mapped.has_value();
}

// The real varnok-panel against a window with a label, a field and a button and against a bare
// window, each started in turn on the same private X server in the same run, so the ratios
// between them hold whatever the machine is doing.
void startup(const QString &self)
{
    constexpr int Runs = 15;
    MapWatch watch(QStringLiteral("1366x768x24"));
    if (!watch.ready()) {
        row("Start-up", QStringLiteral("skipped: no Xvfb"), "");
        return;
    }
    const QString bareProgram = QFileInfo(self).absolutePath() + QStringLiteral("/bare_window");
    Startup panel;
    Startup bare;
    Startup text;
    for (int i = 0; i < Runs; ++i) {
        if (!startOnce(watch, QStringLiteral(VARNOK_PANEL), {}, panel) ||
            !startOnce(watch, bareProgram, {QStringLiteral("--text")}, text) ||
            !startOnce(watch, bareProgram, {}, bare)) {
            row("Start-up", QStringLiteral("failed: no window mapped"), "");
            return;
        }
    }
    const auto worst = [](const std::vector<double> &v) {
        return *std::max_element(v.begin(), v.end());
    };
    const auto times = [&](const Startup &s) {
        return QStringLiteral("%1 / %2 ms")
            .arg(spread(s.mappedMs).median, 0, 'f', 1)
            .arg(worst(s.mappedMs), 0, 'f', 1);
    };
    const auto memory = [&](const Startup &s) {
        return QStringLiteral("%1 MiB").arg(spread(s.rssMiB).median, 0, 'f', 1);
    };
    const double panelShown = spread(panel.mappedMs).median;
    const double panelRss = spread(panel.rssMiB).median;
    row("Start-up to the window mapped (Xvfb), median / worst of 15", times(panel),
        "< 1.1 x text window");
    row("  a window with a label, a field and a button",
        times(text) + QStringLiteral(" (panel: %1 x)")
                          .arg(panelShown / spread(text.mappedMs).median, 0, 'f', 2),
        "");
    row("  a bare QWidget of the same size",
        times(bare) + QStringLiteral(" (panel: %1 x)")
                          .arg(panelShown / spread(bare.mappedMs).median, 0, 'f', 2),
        "");
    row("Idle memory (resident), median", memory(panel), "< bare + 3 MB");
    row("  a window with a label, a field and a button",
        memory(text) + QStringLiteral(" (panel: +%1 MiB)")
                           .arg(panelRss - spread(text.rssMiB).median, 0, 'f', 1),
        "");
    row("  a bare QWidget of the same size",
        memory(bare) + QStringLiteral(" (panel: +%1 MiB)")
                           .arg(panelRss - spread(bare.rssMiB).median, 0, 'f', 1),
        "");
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("| Measure | Result | Target |\n|---|---|---|\n");

    Pty pty;
    ControlPanel window;
    window.findChild<MSComm *>(QStringLiteral("MSComm1"))->setPortMap(mapTo({pty.slavePath()}));
    window.setErrorReport([](const Error &error) {
        std::fprintf(stderr, "error %d: %s\n", error.code(), qPrintable(error.message));
    });
    window.show();
    window.findChild<QPushButton *>(QStringLiteral("Command1"))->click();

    const QByteArray only = qgetenv("VARNOK_BENCH_ONLY");
    if (only.isEmpty() || only == "click") {
        clickToWire(window, pty);
    }
    if (only.isEmpty() || only == "status") {
        statusToLamp(*window.findChild<BoardPicture *>(QStringLiteral("Picture1")), pty);
    }
    if (only.isEmpty() || only == "cpu") {
        statusStreamRows(pty);
    }
    if (only.isEmpty() || only == "announce") {
        clickToAnnouncement(window, pty);
    }
    if (only.isEmpty() || only == "startup") {
        startup(QCoreApplication::applicationFilePath());
    }
    return 0;
}
