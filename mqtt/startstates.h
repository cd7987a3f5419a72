#pragma once

#include "boardsetup.h"
#include "protocol.h"
#include "topics.h"

#include <QByteArrayView>
#include <QList>

#include <array>
#include <optional>

namespace varnok {

// What the relays are switched to when the bridge starts or the board comes back, by the
// board's choice (boardsetup.h): nothing, every relay off, or again the states the bridge last
// published, which at its start it reads back from the broker's retained states before it
// publishes anything. A relay asked for in the meantime keeps what it was asked for.
class StartStates
{
public:
    explicit StartStates(RelaysAtStart choice);

    // Restore, before its states are read back: nothing may be published yet.
    bool isReading() const { return m_reading; }
    // A retained state from the broker while reading; anything but ON or OFF leaves it unknown.
    void readBack(int outputIndex, QByteArrayView payload);
    // The read is over; what came later is not taken.
    void readDone();

    // The board opened, or spoke again after going quiet. `commanded`: each relay's state as
    // the bridge last commanded it, if it has.
    void boardBack(const std::array<std::optional<bool>, OutputCount> &commanded);
    // A command for the relay from a client: it replaces what the start would switch it to.
    void asked(int outputIndex);
    // Whether the relay has a state to be switched to once the board is there: its published
    // state, read back, is left alone until then.
    bool isDue(int outputIndex) const { return m_due[outputIndex].has_value(); }
    // The commands due now, once: none while reading.
    QList<RelayCommand> take();

private:
    RelaysAtStart m_choice;
    bool m_reading;
    std::array<std::optional<bool>, OutputCount> m_due;
    // Asked for by a client while reading: what is read back for them comes too late.
    std::array<bool, OutputCount> m_asked{};
};

} // namespace varnok
