#!/usr/bin/env python3
"""Sanity check for board.png: size, plain RGB, and the unlit LEDs sitting
under the panel's lamp squares. Run after render.sh."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flatten_png import decode  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# Lamp squares (x, y, w, h) as the panel paints them.
SQUARES = {
    "IN1": (48, 152, 25, 25), "IN2": (48, 192, 25, 25),
    "IN3": (40, 232, 25, 25), "IN4": (40, 280, 25, 25),
    "OUT1": (224, 80, 25, 25), "OUT2": (224, 144, 25, 25),
    "OUT3": (224, 216, 25, 25), "OUT4": (224, 280, 25, 25),
}
POWER_LED = (190, 238)
# Each relay body must fully cover its On/Off button pair.
RELAYS = [(272, 56, 49, 50), (272, 120, 49, 50), (272, 184, 49, 50), (272, 256, 49, 50)]


def colour_type(path):
    with open(path, "rb") as f:
        head = f.read(29)
    return head[24], head[25]


def luminance(px):
    """Relative luminance (sRGB, as WCAG defines it)."""
    def linear(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = px
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)


# The status LEDs are drawn unlit, so that a lamp lit over one stands out in grey as well as in
# colour: the middle of each must be this dark at most (the panel's pure red is 0.21).
UNLIT_LUMINANCE = 0.05


def is_red(px):
    r, g, b = px
    return r > g + 40 and r > b + 40


def main():
    errors = []
    for name, size in (("board.png", (408, 349)), ("board@1.25x.png", (510, 436)),
                       ("board@1.5x.png", (612, 524)), ("board@1.75x.png", (714, 611)),
                       ("board@2x.png", (816, 698))):
        path = os.path.join(HERE, name)
        depth, ctype = colour_type(path)
        w, h, _ = decode(path)
        if (w, h) != size:
            errors.append("%s is %dx%d, want %dx%d" % ((name, w, h) + size))
        if (depth, ctype) != (8, 2):
            errors.append("%s: bit depth %d colour type %d, want 8/2" % (name, depth, ctype))

    w, h, rows = decode(os.path.join(HERE, "board.png"))

    def px(x, y):
        row = rows[y]
        return row[4 * x], row[4 * x + 1], row[4 * x + 2]

    for name, (x, y, sw, sh) in SQUARES.items():
        cx, cy = x + sw // 2, y + sh // 2
        bad = [(i, j) for j in range(cy - 5, cy + 6) for i in range(cx - 5, cx + 6) if not is_red(px(i, j))]
        if bad:
            errors.append("%s: %d non-red pixels in centre, first at %s %s" % (name, len(bad), bad[0], px(*bad[0])))
        middle = [luminance(px(i, j)) for j in range(cy - 5, cy + 6) for i in range(cx - 5, cx + 6)]
        dark = sum(middle) / len(middle)
        if dark >= UNLIT_LUMINANCE:
            errors.append("%s: centre luminance %.3f, an unlit LED is below %.2f" % (name, dark, UNLIT_LUMINANCE))
        # the whole square should still read as an LED, mostly red
        red = sum(is_red(px(i, j)) for j in range(y, y + sh) for i in range(x, x + sw))
        print("%-4s centre (%.1f, %.1f)  red %d/%d px  centre luminance %.3f"
              % (name, x + sw / 2, y + sh / 2, red, sw * sh, dark))

    pcx, pcy = POWER_LED
    if is_red(px(pcx, pcy)):
        errors.append("power LED centre is red: %s" % (px(pcx, pcy),))
    for name, (x, y, sw, sh) in SQUARES.items():
        if x - 9 < pcx < x + sw + 9 and y - 9 < pcy < y + sh + 9:
            errors.append("power LED too close to %s" % name)
    print("PWR  centre (%d, %d)  colour %s" % (pcx, pcy, px(pcx, pcy)))

    # relay bodies are blue plastic under the buttons
    for k, (x, y, rw, rh) in enumerate(RELAYS, 1):
        for (i, j) in ((x, y), (x + rw - 1, y), (x, y + rh - 1), (x + rw - 1, y + rh - 1), (x - 4, y - 2), (x + rw + 4, y + rh + 1)):
            r, g, b = px(i, j)
            if not (b > r + 40 and b > g + 20):
                errors.append("relay %d not blue at (%d,%d): %s" % (k, i, j, (r, g, b)))

    if errors:
        print("\n".join("FAIL: " + e for e in errors))
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
