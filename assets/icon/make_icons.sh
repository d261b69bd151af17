#!/usr/bin/env bash
# Draws the six status pictures of the grids (27 x 27, BMP, white ground).
# Drawn at four times the size and scaled down, so edges stay smooth.
# Needs ImageMagick's convert. Run it here when a picture is changed.
set -euo pipefail
cd "$(dirname "$0")"
C=/usr/bin/convert
S=108

draw() { # name, draw arguments...
    local name=$1
    shift
    "$C" -size ${S}x${S} xc:white "$@" -resize 27x27 -type TrueColor "BMP3:$name"
}

# sent: a green disc with a white tick
draw icon_ok.bmp -fill '#2e9d4f' -draw "circle 54,54 54,6" \
    -stroke white -strokewidth 12 -draw "line 30,56 48,74" -draw "line 48,74 79,38"
# failed: a red disc with a white cross
draw icon_cancel.bmp -fill '#d63a3a' -draw "circle 54,54 54,6" \
    -stroke white -strokewidth 12 -draw "line 36,36 72,72" -draw "line 72,36 36,72"
# waiting: a blue circular arrow
draw icon_refresh.bmp -fill none -stroke '#2f6fd6' -strokewidth 12 \
    -draw "arc 18,18 90,90 -60,240" \
    -stroke none -fill '#2f6fd6' -draw "polygon 66,10 98,28 66,46"
# preparation: an amber clock face
draw icon_preparation.bmp -fill '#f0a020' -draw "circle 54,54 54,6" \
    -stroke white -strokewidth 9 -draw "line 54,54 54,24" -draw "line 54,54 76,66" \
    -stroke none -fill white -draw "circle 54,54 54,60"
# delete: a grey bin with a lid
draw icon_delete.bmp -fill '#5f6b7a' -draw "roundrectangle 28,34 80,98 8,8" \
    -draw "roundrectangle 18,20 90,30 4,4" -draw "rectangle 44,10 64,22" \
    -fill white -draw "rectangle 40,44 46,88" -draw "rectangle 51,44 57,88" -draw "rectangle 62,44 68,88"
# folder: a yellow folder
draw icon_folder.bmp -fill '#e8b53a' -draw "roundrectangle 8,22 50,40 6,6" \
    -draw "roundrectangle 8,30 100,92 8,8" \
    -fill '#f6cd5c' -draw "roundrectangle 8,42 100,92 8,8"
