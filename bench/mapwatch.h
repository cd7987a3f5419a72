#pragma once

#include <QProcess>
#include <QString>

#include <xcb/xcb.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <poll.h>

// A private X server, and the moment each new top-level window on it is mapped, as the server
// tells any client that listens on the root window: what a user sees of a program's start, with
// nothing inside the program taking part.
class MapWatch
{
public:
    using Clock = std::chrono::steady_clock;

    explicit MapWatch(const QString &screen)
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                               QStringLiteral("-screen"), QStringLiteral("0"), screen});
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start();
        if (!m_server.waitForStarted(10000) || !m_server.waitForReadyRead(20000)) {
            return;
        }
        m_display = u':' + QString::fromLatin1(m_server.readLine().trimmed());
        m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_connection)) {
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_ready = true;
    }
    ~MapWatch()
    {
        if (m_connection) {
            xcb_disconnect(m_connection);
        }
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    MapWatch(const MapWatch &) = delete;
    MapWatch &operator=(const MapWatch &) = delete;

    bool ready() const { return m_ready; }
    QString display() const { return m_display; }

    // When the next top-level window is mapped, read as soon as the server says so.
    std::optional<Clock::time_point> nextMap(std::chrono::milliseconds timeout)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const bool mapped =
                    (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                    !reinterpret_cast<xcb_map_notify_event_t *>(event)->override_redirect;
                free(event);
                if (mapped) {
                    return Clock::now();
                }
            }
            if (xcb_connection_has_error(m_connection)) {
                return std::nullopt;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            ::poll(&fd, 1, int(qMax<qint64>(1, left.count())));
        }
        return std::nullopt;
    }

    // Forgets what was told of windows before now.
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            free(event);
        }
    }

private:
    QProcess m_server;
    QString m_display;
    xcb_connection_t *m_connection = nullptr;
    bool m_ready = false;
};
