#!/usr/bin/env bash
# Renders the program's icon as PNG files at the sizes the desktop asks for, from the drawings in
# app/desktop/icons: the small drawing up to 24 pixels, the full one above. The PNG files are kept
# in the tree; run this again only after changing a drawing. Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
icons="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../app/desktop/icons" && pwd)"
for size in 16 22 24 32 48 64 128 256; do
    drawing="$icons/icon.svg"
    if ((size <= 24)); then
        drawing="$icons/small.svg"
    fi
    rsvg-convert --width "$size" --height "$size" "$drawing" --output "$icons/icon-$size.png"
done
