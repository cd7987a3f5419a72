// Measures the panel on a pty through the real window and serial service, and prints a
// Markdown table: click to last byte on the wire, a status line to its lamp, CPU for a status
// stream, start-up and idle memory. Run it through scripts/bench.
#include "boardpicture.h"
#include "controlpanel.h"
#include "mscomm.h"
#include "panelactions.h"

#include "forwardingport.h"
#include "pty.h"
#include "testportmap.h"

#include "spread.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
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
    std::vector<Clock::time_point> lastByte(Clicks);
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        qsizetype total = 0;
        char buffer[256];
        while (total < qsizetype(Clicks) * 4) {
            const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
            if (n <= 0) {
                failed = true;
                return;
            }
            const auto now = Clock::now();
            const qsizetype before = total;
            total += n;
            for (qsizetype c = before / 4; c < total / 4; ++c) {
                lastByte[c] = now;
            }
        }
    });

    std::vector<double> totals;
    std::vector<double> handed;
    std::vector<double> pauseSamples;
    std::vector<Clock::time_point> clicked(Clicks);
    const QString names[] = {QStringLiteral("OutOn%1"), QStringLiteral("CmdOff%1")};
    for (int i = 0; i < Clicks; ++i) {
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
        // Let the byte land before the next click, so clicks are measured one at a time.
        while (!failed && lastByte[i] == Clock::time_point{}) {
            std::this_thread::yield();
        }
    }
    reader.join();
    if (failed) {
        row("click to last byte", QStringLiteral("failed"), "");
        return;
    }
    for (int i = 0; i < Clicks; ++i) {
        totals.push_back(micros(lastByte[i] - clicked[i]));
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
    for (int i = 0; i < 2000; ++i) {
        const bool on = i % 2 == 0;
        const LampState wanted = on ? LampState::On : LampState::Off;
        const QByteArray line = on ? "IAAAA\r" : "IDDDD\r";
        pty.write(line.left(5));
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        pty.write(line.right(1));
        while (picture.lamp(0) != wanted || picture.lamp(3) != wanted) {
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

// A child that starts like the program does, reports when its window is first painted, idles,
// then reports its resident memory.
int startupChild(qint64 startedNs)
{
    const auto elapsed = [startedNs] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return (qint64(t.tv_sec) * 1000000000 + t.tv_nsec - startedNs) / 1e6;
    };
    int argc = 1;
    char name[] = "bench_panel";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ControlPanel window;
    struct FirstPaint : QObject
    {
        std::function<void()> seen;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && seen) {
                std::exchange(seen, nullptr)();
            }
            return false;
        }
    } firstPaint;
    firstPaint.seen = [&] {
        std::printf("shown %.2f\n", elapsed());
        std::fflush(stdout);
        QTimer::singleShot(1000, &app, [&] {
            QFile status(QStringLiteral("/proc/self/status"));
            status.open(QIODevice::ReadOnly);
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:")) {
                    std::printf("rss %s\n", line.mid(6).trimmed().split(' ').first().constData());
                }
            }
            app.quit();
        });
    };
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}

void startup(const QString &self)
{
    std::vector<double> shown;
    std::vector<double> rss;
    for (int i = 0; i < 15; ++i) {
        QProcess child;
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        const qint64 now = qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
        child.start(self, {QStringLiteral("--startup-child"), QString::number(now)});
        child.waitForFinished(30000);
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("shown ")) {
                shown.push_back(line.mid(6).toDouble());
            } else if (line.startsWith("rss ")) {
                rss.push_back(line.mid(4).toDouble() / 1024);
            }
        }
    }
    if (shown.empty() || rss.empty()) {
        row("Start-up", QStringLiteral("failed"), "");
        return;
    }
    const Spread s = spread(shown);
    row("Start-up to the first shown window, median / worst",
        QStringLiteral("%1 / %2 ms")
            .arg(s.median, 0, 'f', 1)
            .arg(*std::max_element(shown.begin(), shown.end()), 0, 'f', 1),
        "< 150 ms");
    row("Idle memory (resident), median",
        QStringLiteral("%1 MiB").arg(spread(rss).median, 0, 'f', 1), "< 45 MB");
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && qstrcmp(argv[1], "--startup-child") == 0) {
        return startupChild(QByteArray(argv[2]).toLongLong());
    }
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
    if (only.isEmpty() || only == "startup") {
        startup(QCoreApplication::applicationFilePath());
    }
    return 0;
}
