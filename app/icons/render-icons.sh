#!/usr/bin/env bash
# Renders tagfix.svg into the PNG sizes the program embeds and installs.
# Needs rsvg-convert (Debian librsvg2-bin); run it after changing the SVG and
# commit the PNGs, so that a build needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" tagfix.svg -o "tagfix-$size.png"
done
