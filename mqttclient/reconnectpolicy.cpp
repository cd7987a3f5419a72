#include "reconnectpolicy.h"

#include <algorithm>

namespace varnok {

using namespace std::chrono_literals;

std::optional<ReconnectPolicy::Time> ReconnectPolicy::heldAt() const
{
    if (!m_connectedAt || m_held) {
        return std::nullopt;
    }
    return *m_connectedAt + SettlePatience;
}

ReconnectPolicy::Next ReconnectPolicy::attemptFailed(const QString &problem, Time)
{
    return retry(Tell::AttemptFailed, problem, false);
}

ReconnectPolicy::Next ReconnectPolicy::refused(bool protocolVersion)
{
    if (!protocolVersion || m_protocol != Protocol::Mqtt5) {
        return {};
    }
    m_protocol = Protocol::Mqtt311;
    m_retryAsMqtt311 = true;
    return {Tell::FellBackToMqtt311, {}, false, std::nullopt};
}

ReconnectPolicy::Next ReconnectPolicy::connected(Time now)
{
    m_connectedAt = now;
    m_held = false;
    if (m_takenOver) {
        return {};
    }
    m_backoff = FirstBackoff;
    m_lastProblem = QString();
    return {Tell::Connected, {}, false, std::nullopt};
}

ReconnectPolicy::Next ReconnectPolicy::held(Time)
{
    m_held = true;
    m_quickDrops = 0;
    if (!m_takenOver) {
        return {};
    }
    m_takenOver = false;
    m_backoff = FirstBackoff;
    m_lastProblem = QString();
    return {Tell::NoLongerTakenOver, {}, false, std::nullopt};
}

ReconnectPolicy::Next ReconnectPolicy::ended(Ending ending, const QString &problem, Time now)
{
    const bool wasConnected = m_connectedAt.has_value();
    // The broker hung up on a connection it had accepted not long before.
    const bool droppedSoon =
        wasConnected && ending == Ending::Lost && !m_held && now - *m_connectedAt < SettlePatience;
    m_quickDrops = droppedSoon ? m_quickDrops + 1 : 0;
    m_connectedAt.reset();
    m_held = false;
    if (m_finishing) {
        return {};
    }
    if (m_retryAsMqtt311) {
        m_retryAsMqtt311 = false;
        return {Tell::Nothing, {}, false, 0ms};
    }
    // An MQTT 5 broker says so; others (mosquitto 2.0.11 among them) only hang up, soon after
    // each connection.
    const bool takenOver =
        ending == Ending::SessionTakenOver || (m_takenOver && droppedSoon) || m_quickDrops >= 2;
    m_takenOver = m_takenOver || takenOver;
    return retry(wasConnected ? Tell::Lost : Tell::AttemptFailed, takenOver ? QString() : problem,
                 takenOver);
}

ReconnectPolicy::Next ReconnectPolicy::retry(Tell tell, const QString &problem, bool takenOver)
{
    if (m_finishing) {
        return {};
    }
    Next next{Tell::Nothing, {}, false, m_backoff};
    m_backoff = std::min<std::chrono::milliseconds>(m_backoff * 2, MaxBackoff);
    const std::optional<QString> key = takenOver ? std::nullopt : std::optional(problem);
    if (key != m_lastProblem) {
        m_lastProblem = key;
        next.tell = tell;
        next.problem = problem;
        next.takenOver = takenOver;
    }
    return next;
}

} // namespace varnok
