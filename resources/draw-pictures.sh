#!/usr/bin/env bash
# Draws the four header pictures with ImageMagick: the logo mark (a ring with
# a swept wing, white on transparent) and the factory-mode banner (a slightly
# tilted black strip with white capitals, transparent around it), each in a
# large and a small size. Each picture is drawn larger (the logo at four
# times, the banner at twice its large size) and scaled down, so its edges
# come out smooth. The output is 8-bit RGBA PNG, not interlaced, without time
# stamps, so a rerun gives the same bytes.
#   resources/draw-pictures.sh
set -euo pipefail
cd "$(dirname "$0")"

font=DejaVu-Sans-Bold
png_options=(-strip -interlace none -define png:exclude-chunks=date,time
             -define png:color-type=6 -define png:bit-depth=8)

# Logo at 248 x 280 (four times 62 x 70).
logo_master() {
    convert -size 248x280 xc:none -fill none -stroke white \
        -strokewidth 30 -draw "circle 112,172 112,82" \
        -stroke none -fill white \
        -draw "polygon 150,96 236,14 226,58 178,112" \
        -draw "polygon 176,122 240,70 232,108 196,142" \
        -draw "polygon 196,152 242,124 236,154 208,170" \
        "$@"
}

# Banner at 778 x 140 (twice 389 x 70, which is four times the small size).
banner_master() {
    convert -size 778x140 xc:none \
        -fill black -draw "polygon 14,40 770,14 764,100 8,126" \
        -fill white -font "$font" -pointsize 62 -gravity center \
        -draw "rotate -2 text 0,0 'FACTORY MODE'" \
        "$@"
}

logo_master -filter Lanczos -resize 62x70! "${png_options[@]}" PNG32:orvel-70.png
logo_master -filter Lanczos -resize 31x35! "${png_options[@]}" PNG32:orvel-35.png
banner_master -filter Lanczos -resize 389x70! "${png_options[@]}" PNG32:factory-70.png
banner_master -filter Lanczos -resize 195x35! "${png_options[@]}" PNG32:factory-35.png
