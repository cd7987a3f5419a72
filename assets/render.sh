#!/bin/sh
# Regenerate every PNG in this folder from its SVG.
# Needs rsvg-convert (Debian: librsvg2-bin) and python3. Safe to rerun:
# the same SVGs always give byte-identical PNGs on the same fonts.
set -eu
cd "$(dirname "$0")"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Board picture: the panel wants plain RGB, so flatten the alpha away.
rsvg-convert -w 408 -h 349 board.svg -o "$tmp/board.png"
python3 flatten_png.py "$tmp/board.png" board.png --bg=#1c1f22
rsvg-convert -w 816 -h 698 board.svg -o "$tmp/board@2x.png"
python3 flatten_png.py "$tmp/board@2x.png" board@2x.png --bg=#1c1f22

# Application icon, freedesktop hicolor sizes. Icons keep their alpha.
if [ -f icons/varnok-panel.svg ]; then
    for n in 16 22 24 32 48 64 128 256; do
        dir="icons/hicolor/${n}x${n}/apps"
        mkdir -p "$dir"
        rsvg-convert -w "$n" -h "$n" icons/varnok-panel.svg -o "$tmp/icon.png"
        python3 flatten_png.py "$tmp/icon.png" "$dir/varnok-panel.png" --keep-alpha
    done
fi
