#pragma once

#include <QObject>

class QWidget;

// Closes the window on SIGTERM or SIGINT, so a session logout or Ctrl+C in a terminal ends the
// program the same way as closing the window: the port closes and the program exits cleanly.
class QuitOnSignal : public QObject
{
    Q_OBJECT

public:
    // Call first thing in main(), before any thread starts, so that every thread inherits the
    // blocked signals and only the window's thread takes them.
    static void blockQuitSignals();

    explicit QuitOnSignal(QWidget *window);
    ~QuitOnSignal() override;

private:
    int m_fd = -1;
};
