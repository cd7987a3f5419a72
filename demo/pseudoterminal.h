#pragma once

#include <QString>

#include <optional>

namespace varnok {

struct PseudoTerminalOptions
{
    // Raw from the start, so a status line's carriage return reaches the slave's reader unchanged
    // even if it was queued before that reader opened the slave and set its own mode. False
    // leaves the settings the kernel gives a new terminal (a cooked line).
    bool raw = true;
    // A master that never blocks, for a reader and writer driven by an event loop.
    bool nonBlocking = true;
};

// A new pseudo-terminal pair, for whoever plays the far end of a line on its master side: the
// simulated board, or a test facing the panel's serial port. One slave descriptor stays open for
// the pair's whole life: without it the master reports a hang-up on every poll while nobody has
// the slave open. Both descriptors are close-on-exec.
class PseudoTerminal
{
public:
    // nullopt, with the reason in `errorMessage` if given, when no pair can be made.
    static std::optional<PseudoTerminal> open(QString *errorMessage,
                                              PseudoTerminalOptions options = {});

    PseudoTerminal(PseudoTerminal &&other) noexcept;
    PseudoTerminal &operator=(PseudoTerminal &&other) noexcept;
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;
    ~PseudoTerminal();

    // -1 once closeMaster() has run.
    int masterFd() const { return m_master; }
    // For example /dev/pts/7.
    QString slavePath() const { return m_slavePath; }

    // The far end goes away, as a board that is unplugged: the slave's users see the line hang
    // up, and nobody can open the slave again.
    void closeMaster();

private:
    PseudoTerminal(int master, int slave, QString slavePath);
    void close();

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

} // namespace varnok
