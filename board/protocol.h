#pragma once

#include <QByteArrayView>

#include <array>
#include <cstdint>

namespace varnok {

inline constexpr char CarriageReturn = '\r';
inline constexpr int OutputCount = 4;
inline constexpr int InputCount = 4;
inline constexpr int LampCount = InputCount + OutputCount;

enum class OutputAction
{
    Off,
    On
};

using OutputCommand = std::array<char, 4>;
using InputStates = std::array<bool, InputCount>;

// The four characters that switch output `outputIndex` (0 to 3): "O", the output number "1" to
// "4", "A" or "D", carriage return.
OutputCommand outputCommand(int outputIndex, OutputAction action);

// The board needs its characters spaced out; the pause between two of them is a count to this
// number on the sender's thread.
inline constexpr std::int32_t PauseCount = 100000;

// Counts from 1 to `last` with an empty body. The counter is volatile, so the compiler must do
// every step: an optimised build can neither drop nor shorten the pause.
void countTo(std::int32_t last);

// Input states from one status line (the text before its carriage return): the characters at
// positions 2 to 5, counted from 1, are inputs 1 to 4; exactly "A" is on, anything else or a
// missing character is off.
InputStates decodeStatusLine(QByteArrayView line);

} // namespace varnok
