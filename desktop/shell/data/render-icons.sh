#!/bin/sh
# Renders the program's icon (the scalable SVG) into the PNG sizes the
# icon theme keeps beside it. Run after changing the SVG, and commit what
# it writes: the build does not need the renderer.
set -eu
here=$(dirname "$0")
svg="$here/icons/hicolor/scalable/apps/com.corvane.desktop.svg"
for size in 16 24 32 48 64 128 256 512; do
  out="$here/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$out"
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$out/com.corvane.desktop.png"
done
