#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace varnok {

// When an MQTT client tries its broker again, in which protocol, and what is worth telling,
// with no sockets and no timers: it is told each event with the time it happened (any steady
// clock, in milliseconds) and answers what to do next.
//
// A failed or lost connection is tried again after 1 s, then 2, 4, ... up to 30 s; a connection
// the broker accepts starts again from 1 s. A broker that refuses MQTT 5 is spoken to in MQTT
// 3.1.1 from then on, tried again at once. Another client with the same client id makes the
// broker end this connection: an MQTT 5 broker may say "session taken over", others hang up
// soon after every connection, which twice in a row (or once, after a take-over) counts as the
// same. The take-over is told once, and the back-off goes on, not taking the connection back
// every second, until a connection has held for a minute. A problem is told when it differs
// from the last one told, so a broker that stays away is told once, not at every attempt.
class ReconnectPolicy
{
public:
    using Time = std::chrono::milliseconds;

    static constexpr std::chrono::seconds FirstBackoff{1};
    static constexpr std::chrono::seconds MaxBackoff{30};
    // Ended sooner than this after being accepted, a connection counts as dropped soon.
    static constexpr std::chrono::seconds SettlePatience{60};

    enum class Protocol
    {
        Mqtt5,
        Mqtt311
    };

    // How the broker ended a connection.
    enum class Ending
    {
        // An MQTT 5 broker's DISCONNECT with reason 0x8E.
        SessionTakenOver,
        // The connection ended with no reason given (a hang-up).
        Lost,
        Other
    };

    enum class Tell
    {
        Nothing,
        // Connected (again).
        Connected,
        // The broker refused MQTT 5; the client speaks 3.1.1 to it from now on.
        FellBackToMqtt311,
        // An attempt failed: `problem`, tried again later.
        AttemptFailed,
        // A connection that was up ended: `problem`.
        Lost,
        // A connection has held for SettlePatience after a take-over: the other client is gone.
        NoLongerTakenOver
    };

    struct Next
    {
        Tell tell = Tell::Nothing;
        // For AttemptFailed and Lost, unless `takenOver`.
        QString problem;
        // For AttemptFailed and Lost: the problem is another client with the same client id.
        bool takenOver = false;
        // When to try again, counted from the event; nothing when no attempt is due.
        std::optional<Time> retryIn;
    };

    Protocol protocol() const { return m_protocol; }
    bool isConnected() const { return m_connectedAt.has_value(); }
    // When held() is due: SettlePatience after the connection was accepted.
    std::optional<Time> heldAt() const;

    // An attempt ended before any connection came about (refused, timed out, TLS failed).
    Next attemptFailed(const QString &problem, Time now);
    // The broker refused the CONNECT; `protocolVersion`: for the protocol version. The attempt
    // ends next, with the refusal as its problem.
    Next refused(bool protocolVersion);
    // The broker accepted the connection.
    Next connected(Time now);
    // The connection, or an attempt the broker refused, ended.
    Next ended(Ending ending, const QString &problem, Time now);
    // The connection accepted at connected() is still up at heldAt().
    Next held(Time now);
    // No further attempts and nothing more to tell: the client is closing.
    void finish() { m_finishing = true; }

private:
    Next retry(Tell tell, const QString &problem, bool takenOver);

    Protocol m_protocol = Protocol::Mqtt5;
    std::optional<Time> m_connectedAt;
    std::chrono::milliseconds m_backoff{FirstBackoff};
    // The broker refused MQTT 5 for the attempt now ending: the next one follows at once.
    bool m_retryAsMqtt311 = false;
    // Another client took this client id over, and no connection has held since.
    bool m_takenOver = false;
    // Connections in a row that the broker ended soon after accepting them.
    int m_quickDrops = 0;
    // The connection accepted at m_connectedAt has held for SettlePatience.
    bool m_held = false;
    bool m_finishing = false;
    // The last problem told; empty for none, and none for the take-over.
    std::optional<QString> m_lastProblem = QString();
};

} // namespace varnok
