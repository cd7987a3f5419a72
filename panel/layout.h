#pragma once

#include <QRect>

#include <array>

namespace varnok::layout {

// Positions are designed in twips; 15 twips are one pixel.
constexpr QRect fromTwips(int left, int top, int width, int height)
{
    return {left / 15, top / 15, width / 15, height / 15};
}

inline constexpr QSize WindowSize{428, 395};

// On the window.
inline constexpr QRect Picture1 = fromTwips(120, 120, 6135, 5295);
inline constexpr QRect Label1 = fromTwips(4440, 5520, 1815, 255);
inline constexpr QRect Text1 = fromTwips(1440, 5520, 375, 285);
inline constexpr QRect Label2 = fromTwips(120, 5520, 1695, 375);
inline constexpr QRect Command1 = fromTwips(2040, 5520, 855, 315);

// On the board picture, from its top-left corner.
inline constexpr std::array<QRect, 4> OutOn = {
    fromTwips(4080, 840, 735, 375), fromTwips(4080, 1800, 735, 375),
    fromTwips(4080, 2760, 735, 375), fromTwips(4080, 3840, 735, 375)};
inline constexpr std::array<QRect, 4> CmdOff = {
    fromTwips(4080, 1200, 735, 375), fromTwips(4080, 2160, 735, 375),
    fromTwips(4080, 3120, 735, 375), fromTwips(4080, 4200, 735, 375)};
inline constexpr std::array<QRect, 8> Led = {
    fromTwips(720, 2280, 375, 375),  fromTwips(720, 2880, 375, 375),
    fromTwips(600, 3480, 375, 375),  fromTwips(600, 4200, 375, 375),
    fromTwips(3360, 1200, 375, 375), fromTwips(3360, 2160, 375, 375),
    fromTwips(3360, 3240, 375, 375), fromTwips(3360, 4200, 375, 375)};

} // namespace varnok::layout
