#!/usr/bin/env bash
# Packs the project's icon PNGs (app/icons) into tagfix.ico, the icon group
# IDR_MAINFRAME of the Windows program. Needs ImageMagick; run it after
# changing the icons and commit the .ico, so that a build needs no converter.
set -euo pipefail
cd "$(dirname "$0")"
convert ../icons/tagfix-16.png ../icons/tagfix-32.png ../icons/tagfix-48.png ../icons/tagfix-256.png tagfix.ico
