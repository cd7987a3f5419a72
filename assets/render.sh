#!/bin/sh
# Regenerate every PNG in this folder from its SVG.
# Needs rsvg-convert (Debian: librsvg2-bin) and python3. Safe to rerun:
# the same SVGs always give byte-identical PNGs on the same fonts.
set -eu
cd "$(dirname "$0")"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Board picture: the panel wants plain RGB, so flatten the alpha away. One raster for each
# common screen scale, so that the panel copies the picture and never scales it there; sizes
# are 408 x 349 times the scale, rounded.
for raster in board.png:408:349 board@1.25x.png:510:436 board@1.5x.png:612:524 \
              board@1.75x.png:714:611 board@2x.png:816:698; do
    name=${raster%%:*}; size=${raster#*:}
    rsvg-convert -w "${size%:*}" -h "${size#*:}" board.svg -o "$tmp/$name"
    python3 flatten_png.py "$tmp/$name" "$name" --bg=#1c1f22
done

# Application icon, freedesktop hicolor sizes. Icons keep their alpha.
if [ -f icons/varnok-panel.svg ]; then
    for n in 16 22 24 32 48 64 128 256; do
        dir="icons/hicolor/${n}x${n}/apps"
        mkdir -p "$dir"
        rsvg-convert -w "$n" -h "$n" icons/varnok-panel.svg -o "$tmp/icon.png"
        python3 flatten_png.py "$tmp/icon.png" "$dir/varnok-panel.png" --keep-alpha
    done
fi
