#include "startstates.h"

#include <utility>

namespace varnok {

StartStates::StartStates(RelaysAtStart choice)
    : m_choice(choice)
    , m_reading(choice == RelaysAtStart::Restore)
{
    // Due from the start, so that no unknown is published before the first board is there.
    if (choice == RelaysAtStart::Off) {
        m_due.fill(false);
    }
}

void StartStates::readBack(int outputIndex, QByteArrayView payload)
{
    if (!m_reading || outputIndex < 0 || outputIndex >= OutputCount || m_asked[outputIndex]) {
        return;
    }
    if (payload == OnPayload || payload == OffPayload) {
        m_due[outputIndex] = payload == OnPayload;
    } else {
        m_due[outputIndex].reset();
    }
}

void StartStates::readDone()
{
    m_reading = false;
}

void StartStates::boardBack(const std::array<std::optional<bool>, OutputCount> &commanded)
{
    for (int k = 0; k < OutputCount; ++k) {
        switch (m_choice) {
        case RelaysAtStart::Unknown:
            break;
        case RelaysAtStart::Off:
            m_due[k] = false;
            break;
        case RelaysAtStart::Restore:
            // What was read back and not commanded yet stays due.
            if (commanded[k]) {
                m_due[k] = commanded[k];
            }
            break;
        }
    }
}

void StartStates::asked(int outputIndex)
{
    if (outputIndex >= 0 && outputIndex < OutputCount) {
        m_due[outputIndex].reset();
        m_asked[outputIndex] = m_reading;
    }
}

QList<RelayCommand> StartStates::take()
{
    QList<RelayCommand> commands;
    if (m_reading) {
        return commands;
    }
    for (int k = 0; k < OutputCount; ++k) {
        if (const std::optional<bool> on = std::exchange(m_due[k], std::nullopt)) {
            commands.append({k, *on ? OutputAction::On : OutputAction::Off});
        }
    }
    return commands;
}

} // namespace varnok
