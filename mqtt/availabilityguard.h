#pragma once

#include "ratelimit.h"
#include "steadytimer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace varnok {

// Stands by the availability the bridge told: a live message on its own availability topic
// that says otherwise (a stale "offline" that a bridged broker hands back, another client's
// publish) is answered by telling it again, at most once per interval, and the last word on the
// topic is set right once the interval is over. Its own messages come back to it too, in the
// order they went out, and are told apart from another's by that order. One log line, with the
// count of answers since, at most once per log interval.
class AvailabilityGuard : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds Interval{1};
    static constexpr std::chrono::seconds LogInterval{60};

    explicit AvailabilityGuard(QString topic, QObject *parent = nullptr);

    // A new connection: nothing of its own is on its way back.
    void connected();
    // The bridge published `payload` on the topic.
    void published(QByteArrayView payload);
    // What the bridge stands by; nothing while it tells none.
    void setOwn(std::optional<QByteArray> payload) { m_own = std::move(payload); }
    // A message on the topic; one the broker kept from before the subscription is no news.
    void received(const QByteArray &payload, bool retained);
    void stop();

signals:
    // Publish the bridge's own availability again.
    void restate();
    void logged(const QString &line);

private:
    void answer();

    QString m_topic;
    std::optional<QByteArray> m_own;
    // The bridge's own payloads on their way back, oldest first.
    QList<QByteArray> m_echoes;
    QByteArray m_last;
    RateLimit m_answers = RateLimit::oncePer(Interval);
    RateLimit m_log = RateLimit::oncePer(LogInterval);
    quint64 m_answered = 0;
    SteadyTimer m_later;
};

} // namespace varnok
