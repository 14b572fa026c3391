#!/usr/bin/env bash
# Renders the brand art from its SVG sources in brand/: the window and shortcut icon brand/vantorel.ico
# (16 to 256 px), the Linux icon sizes brand/icons/<n>.png, and the two page images brand/ui/emblem-ui.png
# and brand/ui/wordmark-ui.png. The outputs are committed, so a build never needs these tools.
# Needs librsvg2-bin (rsvg-convert) and icoutils (icotool): scripts/setup.sh page.
set -euo pipefail
cd "$(dirname "$0")/../brand"
mkdir -p icons ui
sizes=(16 24 32 48 64 128 256)
for n in "${sizes[@]}"; do
  rsvg-convert -w "$n" -h "$n" icon.svg -o "icons/$n.png"
done
# The 256 px image is stored as PNG inside the icon, the smaller ones as bitmaps.
small=()
for n in "${sizes[@]}"; do [ "$n" -lt 256 ] && small+=("icons/$n.png"); done
icotool -c -o vantorel.ico "${small[@]}" -r icons/256.png
# The page shows the emblem at 96 px and the wordmark at 280 px wide: twice that for sharp high-DPI screens.
rsvg-convert -w 192 -h 192 emblem.svg -o ui/emblem-ui.png
rsvg-convert -w 560 wordmark.svg -o ui/wordmark-ui.png
ls -l vantorel.ico ui/*.png
