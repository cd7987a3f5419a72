#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace varnok {

// A board whose port is open but that has sent no status line for the board's status timeout
// has gone quiet: it may have no power, and its inputs say nothing any more. The first status
// line after that brings it back. Without a timeout a board never goes quiet.
class QuietBoard : public QObject
{
    Q_OBJECT

public:
    explicit QuietBoard(std::optional<std::chrono::milliseconds> timeout,
                        QObject *parent = nullptr);

    std::optional<std::chrono::milliseconds> timeout() const { return m_timeout; }
    bool isQuiet() const { return m_quiet; }

    // The port opened: the time runs from now.
    void opened();
    // The port closed: a closed board is not quiet, it is away.
    void closed();
    // A status line came.
    void statusLine();

signals:
    void wentQuiet();
    void spokeAgain();

private:
    void restart();

    std::optional<std::chrono::milliseconds> m_timeout;
    QTimer m_silence;
    bool m_quiet = false;
};

} // namespace varnok
