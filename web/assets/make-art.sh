#!/bin/sh
# Draws the program's artwork with ImageMagick 6 (Debian package imagemagick) and writes the PNGs
# next to this script. The PNGs are committed; run this only to change the artwork.
#   app icon:  lilac rounded square with a white sun over a horizon (512, 180 and 256 px)
#   logo mark: white geometric mark, 291 x 64 px (sun disc, ring, horizon bar)
#   word logo: white word "ostrivane", 400 x 81 px, set in Montserrat ExtraBold
set -eu
cd "$(dirname "$0")"
IM=/usr/bin/convert
FONT=../../node_modules/@fontsource/montserrat/files/montserrat-latin-800-normal.woff
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# App icon, drawn at 1024 px and scaled down for every size.
$IM -size 1024x1024 gradient:'#CDB0FF-#7E48E0' "$tmp/grad.png"
$IM -size 1024x1024 xc:black -fill white -draw 'roundrectangle 0,0 1023,1023 228,228' "$tmp/mask.png"
$IM "$tmp/grad.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/base.png"
# Sun: a disc with rays, cut off at the horizon; a horizon bar and a shorter bar below it.
$IM -size 1024x1024 xc:none -fill white -stroke none \
  -draw 'circle 512,600 512,430' \
  -stroke white -strokewidth 44 -draw 'stroke-linecap round
    line 512,340 512,270
    line 328,416 279,367
    line 696,416 745,367
    line 252,600 182,600
    line 772,600 842,600' \
  -crop 1024x640+0+0 +repage -background none -extent 1024x1024 \
  -stroke none -fill white \
  -draw 'roundrectangle 196,684 828,728 22,22' \
  -draw 'roundrectangle 332,790 692,834 22,22' "$tmp/mark.png"
$IM "$tmp/base.png" "$tmp/mark.png" -compose Over -composite "$tmp/icon1024.png"
for s in 512 180; do
  $IM "$tmp/icon1024.png" -filter Lanczos -resize ${s}x${s} -define png:color-type=6 PNG32:appicon-$s.png
done
$IM "$tmp/icon1024.png" -filter Lanczos -resize 256x256 -define png:color-type=6 PNG32:../../icons/icon.png

# Logo mark, 291 x 64, drawn at 4x.
$IM -size 1164x256 xc:none -fill white -stroke none \
  -draw 'circle 128,128 128,12' \
  -fill none -stroke white -strokewidth 40 -draw 'circle 376,128 376,40' \
  -stroke none -fill white -draw 'roundrectangle 528,108 1152,148 20,20' \
  -draw 'roundrectangle 528,184 900,224 20,20' \
  -draw 'roundrectangle 528,32 760,72 20,20' \
  "$tmp/logomark.png"
$IM "$tmp/logomark.png" -filter Lanczos -resize 291x64! -define png:color-type=6 PNG32:logo-mark-white.png

# Word logo, 400 x 81.
$IM -background none -fill white -font "$FONT" -pointsize 320 label:ostrivane -trim +repage \
  -filter Lanczos -resize 388x69 -gravity center -background none -extent 400x81 \
  -define png:color-type=6 PNG32:logo-word-white.png
