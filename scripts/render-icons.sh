#!/usr/bin/env bash
# Renders the program's icon (src/ui/resources/icons/200.svg) into the PNG sizes installed in
# the hicolor theme (data/icons/kestrex-SIZE.png). Run it again after changing the drawing;
# needs rsvg-convert (Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" src/ui/resources/icons/200.svg -o "data/icons/kestrex-$size.png"
done
