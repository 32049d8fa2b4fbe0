#!/usr/bin/env bash
# Draws the application icon (a rounded tile with a stylised photo: sun over
# two hills) with ImageMagick and writes config/icons/icon-<N>.png for the
# window's icon list. The PNGs are committed; the build never runs this
# (needs: apt-get install imagemagick).
set -euo pipefail

out_dir="$(cd "$(dirname "$0")/.." && pwd)/config/icons"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out_dir"

# Master drawing at 1024 px; every size is scaled down from it.
convert -size 1024x1024 xc:none \
  \( -size 1024x1024 gradient:'#3a8dde-#1f4e8c' \) \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 48,48 975,975 200,200' \) \
  -delete 0 -compose DstIn -composite \
  "$work/tile.png"

convert -size 1024x1024 xc:none \
  -fill '#ffffff' -draw 'roundrectangle 200,250 823,774 60,60' \
  -fill '#cfe6ff' -draw 'roundrectangle 236,286 787,738 36,36' \
  -fill '#ffd35a' -draw 'circle 640,410 640,480' \
  -fill '#4f9d69' -draw 'polygon 236,738 236,620 420,430 600,620 600,738' \
  -fill '#2e7d4f' -draw 'polygon 430,738 600,560 787,700 787,738' \
  "$work/photo.png"

convert "$work/tile.png" "$work/photo.png" -compose Over -composite "$work/master.png"

for size in 16 24 32 48 64 128 256; do
  convert "$work/master.png" -filter Lanczos -resize "${size}x${size}" \
    -depth 8 -strip -define png:color-type=6 "$out_dir/icon-$size.png"
  echo "icon-$size.png: $(stat -c %s "$out_dir/icon-$size.png") bytes"
done
