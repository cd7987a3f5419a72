#pragma once

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <functional>

// For the start-up rows of bench_panel: shows `window`, prints "shown <ms>" once its first
// paint is over, children and all, counted from `startedNs` on the monotonic clock (taken by the
// parent just before it started this process), then idles a second and prints "rss <KiB>" and
// quits. The panel and the bare window report through this same code.
inline int reportStartup(QApplication &app, QWidget &window, qint64 startedNs)
{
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
    // The window is painted before its children, and the whole tree in one go: the first turn
    // of the event loop after the window's first paint event comes once all of it is done.
    const auto painted = [&] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        const qint64 nowNs = qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
        std::printf("shown %.2f\n", double(nowNs - startedNs) / 1e6);
        std::fflush(stdout);
        QTimer::singleShot(1000, &app, [&] {
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : status.readAll().split('\n')) {
                    if (line.startsWith("VmRSS:")) {
                        std::printf("rss %s\n",
                                    line.mid(6).trimmed().split(' ').first().constData());
                    }
                }
            }
            std::fflush(stdout);
            app.quit();
        });
    };
    firstPaint.seen = [&] { QTimer::singleShot(0, &app, painted); };
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}
