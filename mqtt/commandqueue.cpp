#include "commandqueue.h"

#include "messagetext.h"

#include <algorithm>

namespace varnok {

CommandQueue::CommandQueue(PortChoice choice, QObject *parent)
    : QObject(parent)
    , m_choice(std::move(choice))
{
    connect(&m_port, &BoardPort::received, this, &CommandQueue::readInputs);
    connect(&m_port, &BoardPort::lost, this, &CommandQueue::lose);
    connect(&m_port, &BoardPort::bytesWritten, this, &CommandQueue::checkDrained);
    connect(&m_log, &LimitedLog::logged, this, &CommandQueue::logged);
    connect(&m_port, &BoardPort::unlocked, &m_log, &LimitedLog::write);

    m_retry.setInterval(RetryInterval);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &CommandQueue::tryOpen);
    m_drain.setSingleShot(true);
    m_drain.setInterval(0);
    connect(&m_drain, &QTimer::timeout, this, &CommandQueue::sendNext);
    m_replacedNote.setSingleShot(true);
    m_replacedNote.setTimerType(Qt::PreciseTimer);
    connect(&m_replacedNote, &QTimer::timeout, this, &CommandQueue::tellReplaced);
}

void CommandQueue::start()
{
    tryOpen();
}

CommandQueue::Queued CommandQueue::enqueue(int outputIndex, OutputAction action)
{
    if (!isOpen()) {
        return Queued::Closed;
    }
    const auto waiting =
        std::find_if(m_queue.begin(), m_queue.end(), [outputIndex](const RelayCommand &command) {
            return command.outputIndex == outputIndex;
        });
    if (waiting == m_queue.end()) {
        m_queue.push_back({outputIndex, action});
        m_drain.start();
        return Queued::Yes;
    }
    waiting->action = action;
    ++m_replaced[std::size_t(outputIndex)];
    ++m_replacedTotal;
    if (!m_firstUntold.isValid()) {
        m_firstUntold.start();
    }
    scheduleReplacedNote();
    return Queued::Replaced;
}

// A burst is told once it is over: when no command has been replaced for a while. A flood that
// never ends is told all the same, and neither more often than the notes' rate limit allows.
void CommandQueue::scheduleReplacedNote()
{
    using namespace std::chrono;
    const auto untilInterval = NoteInterval - milliseconds(m_firstUntold.elapsed());
    const auto due = std::max<RateLimit::Clock::duration>(
        std::min<RateLimit::Clock::duration>(QuietTime, untilInterval),
        m_replacedNotes.untilAdmitted(RateLimit::Clock::now()));
    m_replacedNote.start(ceil<milliseconds>(std::max<RateLimit::Clock::duration>(due, 0ms)));
}

void CommandQueue::tryOpen()
{
    if (const Failure failure = m_port.open(m_choice)) {
        if (!m_lastFailure || m_lastFailure->number != failure->number ||
            m_lastFailure->message != failure->message) {
            m_log.write(errorText(*failure) +
                        QStringLiteral(" Trying again every %1 s.").arg(RetryInterval.count()));
        }
        m_lastFailure = failure;
        m_retry.start();
        return;
    }
    m_lastFailure.reset();
    m_lines.clear();
    m_log.write(QStringLiteral("The board is open on %1.").arg(device()));
    emit opened();
}

void CommandQueue::readInputs(const QByteArray &bytes)
{
    m_lines.feed(
        bytes, [this](const InputStates &inputs) { emit inputsReceived(inputs); },
        [this](QByteArrayView line) {
            // Noise is told at most once per interval, with the count, and through the log's
            // limit like every line that can repeat.
            if (const std::optional<QString> note = m_skipped.count(device(), line)) {
                m_log.write(*note);
            }
            emit lineSkipped(m_skipped.total());
        });
}

// One command per call, and the next call a turn of the event loop later.
void CommandQueue::sendNext()
{
    if (m_queue.empty() || !isOpen()) {
        return;
    }
    const RelayCommand command = m_queue.front();
    m_queue.pop_front();
    if (const Failure failure = m_port.send(command.outputIndex, command.action, m_pause)) {
        refused(command, *failure);
    } else {
        emit commandSent(command.outputIndex, command.action);
    }
    if (!m_queue.empty()) {
        m_drain.start();
    }
}

void CommandQueue::refused(const RelayCommand &command, const Error &error)
{
    if (error.number == ErrorNumber::DeviceLost) {
        // The loss is told once, with the waiting commands dropped; this one is among them.
        m_queue.push_front(command);
        return;
    }
    emit commandRefused(command.outputIndex, command.action);
    if (error.number != ErrorNumber::TransmitBufferFull) {
        m_log.write(
            QStringLiteral("Sending %1 failed: %2").arg(commandName(command), errorText(error)));
        return;
    }
    if (m_stalled) {
        ++m_refusedWhileStalled;
        return;
    }
    m_stalled = true;
    m_refusedWhileStalled = 0;
    m_log.write(QStringLiteral("Sending %1 failed: %2 The board is offline until it takes "
                               "characters again; the commands refused until then are counted.")
                    .arg(commandName(command), errorText(error)));
    emit stalled();
}

void CommandQueue::checkDrained()
{
    if (!m_stalled || m_port.bytesToWrite() > 0) {
        return;
    }
    m_stalled = false;
    m_log.write(QStringLiteral("The board takes characters again; %1 more command(s) were "
                               "refused meanwhile.")
                    .arg(m_refusedWhileStalled));
    emit resumed();
}

void CommandQueue::tellReplaced()
{
    quint64 total = 0;
    QStringList relays;
    for (int k = 0; k < OutputCount; ++k) {
        if (const quint64 replaced = std::exchange(m_replaced[std::size_t(k)], 0)) {
            total += replaced;
            relays << QStringLiteral("relay %1: %2").arg(k + 1).arg(replaced);
        }
    }
    m_firstUntold.invalidate();
    if (total == 0) {
        return;
    }
    m_replacedNotes.admit(RateLimit::Clock::now());
    m_log.write(QStringLiteral("%1 command(s) were replaced by a newer one for the same relay "
                               "before they could go out, and not sent (%2).")
                    .arg(total)
                    .arg(relays.join(QStringLiteral(", "))));
}

void CommandQueue::lose(const Error &error)
{
    if (m_stalled) {
        m_stalled = false;
        m_log.write(QStringLiteral("%1 more command(s) were refused before the port closed.")
                        .arg(m_refusedWhileStalled));
    }
    m_log.write(errorText(error) +
                QStringLiteral(" Trying again every %1 s.").arg(RetryInterval.count()));
    if (!m_queue.empty()) {
        m_log.write(QStringLiteral("%1 waiting command(s) dropped.").arg(m_queue.size()));
        m_queue.clear();
    }
    m_lastFailure = error;
    emit closed();
    m_retry.start();
}

} // namespace varnok
