#include "availabilityguard.h"

#include "messagetext.h"

#include <utility>

namespace varnok {
namespace {

// Where the broker refuses the bridge its own topic, nothing comes back: the oldest are dropped.
constexpr qsizetype MostEchoes = 8;

} // namespace

AvailabilityGuard::AvailabilityGuard(QString topic, QObject *parent)
    : QObject(parent)
    , m_topic(std::move(topic))
{
    connect(&m_later, &SteadyTimer::due, this, [this] {
        if (m_own && m_last != *m_own) {
            answer();
        }
    });
}

void AvailabilityGuard::connected()
{
    m_echoes.clear();
    m_last.clear();
    m_later.stop();
}

void AvailabilityGuard::published(QByteArrayView payload)
{
    m_echoes << payload.toByteArray();
    if (m_echoes.size() > MostEchoes) {
        m_echoes.removeFirst();
    }
}

void AvailabilityGuard::received(const QByteArray &payload, bool retained)
{
    if (retained) {
        return;
    }
    m_last = payload;
    if (!m_echoes.isEmpty() && m_echoes.first() == payload) {
        m_echoes.removeFirst();
        return;
    }
    if (!m_own || payload == *m_own) {
        return;
    }
    const auto now = RateLimit::Clock::now();
    if (m_answers.admit(now)) {
        ++m_answered;
        if (m_log.admit(now)) {
            emit logged(QStringLiteral("The broker had %1 on %2, not the bridge's %3 (a stale "
                                       "message handed back by a bridged broker, or another "
                                       "client's): published %3 again%4.")
                            .arg(quotedForMessage(QString::fromUtf8(payload.left(16))), m_topic,
                                 QString::fromUtf8(*m_own),
                                 m_answered > 1 ? QStringLiteral(" (%1 times since the last "
                                                                 "such line)")
                                                      .arg(m_answered)
                                                : QString()));
            m_answered = 0;
        }
        emit restate();
    } else if (!m_later.isActive()) {
        m_later.startUntil(now + m_answers.untilAdmitted(now));
    }
}

void AvailabilityGuard::answer()
{
    const auto now = RateLimit::Clock::now();
    if (m_answers.admit(now)) {
        ++m_answered;
        emit restate();
    }
}

void AvailabilityGuard::stop()
{
    m_own.reset();
    m_later.stop();
}

} // namespace varnok
