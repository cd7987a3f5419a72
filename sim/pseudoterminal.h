#pragma once

#include <QString>

#include <optional>

namespace varnok {

// A new pseudo-terminal pair for a board on its master side. The slave is raw from the start, so
// a status line's carriage return reaches the slave's reader unchanged even if it was queued
// before that reader opened the slave and set its own mode. One slave descriptor stays open for
// the pair's whole life: without it the master reports a hang-up on every poll while nobody has
// the slave open. The master is non-blocking; both descriptors are close-on-exec.
class PseudoTerminal
{
public:
    // nullopt, with the reason in `errorMessage` if given, when no pair can be made.
    static std::optional<PseudoTerminal> open(QString *errorMessage);

    PseudoTerminal(PseudoTerminal &&other) noexcept;
    PseudoTerminal &operator=(PseudoTerminal &&other) noexcept;
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;
    ~PseudoTerminal();

    int masterFd() const { return m_master; }
    // For example /dev/pts/7.
    QString slavePath() const { return m_slavePath; }

private:
    PseudoTerminal(int master, int slave, QString slavePath);
    void close();

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

} // namespace varnok
