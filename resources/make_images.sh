#!/bin/sh
# Draws Corvelle's pictures: the window icon at 16, 24, 32, 48, 64, 128 and 256 pixels, the About
# picture (334 x 233), and their Windows forms (corvelle.ico with every size at 8 bits per pixel,
# so a scaled screen finds its own: 24 and 48 at 150%, 256 in Explorer's large views; about.bmp at
# 16 bits per pixel). Linux takes the icon at 16, 32, 64 and 128 pixels.
#
# The results are committed, so building the program never runs this; run it again after changing
# the drawing:  sh resources/make_images.sh
#
# Needs ImageMagick 6 or 7 (convert or magick), python3 (to rewrite the bitmap header, see below)
# and the URW Gothic font (Debian fonts-urw-base35); FONT=/path/to/font.otf picks another one.
#
# Each picture is drawn large and scaled down, so edges come out smooth. The motif is a keytar: an
# orange keyboard body with a neck and a headstock, tilted, on a calm blue gradient. Small icons get
# fewer details, since keys and seams only turn to mush at 16 or 32 pixels.
set -eu

cd "$(dirname "$0")"

if command -v magick >/dev/null 2>&1; then
    im=magick
else
    im=convert
fi
font=${FONT:-/usr/share/fonts/opentype/urw-base35/URWGothic-Demi.otf}

background_top='#4d88a6'
background_bottom='#1b374c'
shadow='#08141d'

# Prints the drawing commands of the keytar, centred near (CX, CY), scaled by SCALE (the keytar is
# about 118 units long and 35 units high at scale 1) and turned by ANGLE degrees clockwise.
# DETAIL: full (keys, seams, ribbon and knobs), medium (keys without seams), plain (two black
# keys). With a sixth argument every part takes that colour: the silhouette for the shadow.
keytar() {
    cx=$1 cy=$2 scale=$3 angle=$4 detail=$5
    body='#ee8b5f' neck='#d9714a' head='#c4623f' ribbon='#f6d7b8'
    white='#fbf8f1' black='#22313d' seam='#9aa7b0' knob='#fbf8f1'
    if [ $# -ge 6 ]; then
        body=$6 neck=$6 head=$6 ribbon=$6 white=$6 black=$6 seam=$6 knob=$6
    fi
    cat <<EOF
push graphic-context
  translate $cx,$cy
  scale $scale,$scale
  rotate $angle
  stroke none
  fill '$neck'
  rectangle -46,-4.5 -10,4.5
  fill '$head'
  path 'M -55,-9 L -44,-7 L -44,7 L -55,9 Q -58,0 -55,-9 Z'
  fill '$body'
  path 'M -14,-15 L 44,-17 Q 61,-16 60,1 Q 59,18 44,18 L -14,15 Q -21,0 -14,-15 Z'
EOF
    case $detail in
    full)
        cat <<EOF
  fill '$ribbon'
  rectangle -42,-2 -14,2
  fill '$white'
  rectangle -6,-6.5 49,13
  stroke '$seam' stroke-width 0.6
  line 0.88,-6.5 0.88,13
  line 7.75,-6.5 7.75,13
  line 14.62,-6.5 14.62,13
  line 21.50,-6.5 21.50,13
  line 28.38,-6.5 28.38,13
  line 35.25,-6.5 35.25,13
  line 42.12,-6.5 42.12,13
  stroke none
  fill '$black'
  rectangle -1.33,-6.5 3.08,4
  rectangle 5.55,-6.5 9.95,4
  rectangle 19.30,-6.5 23.70,4
  rectangle 26.18,-6.5 30.57,4
  rectangle 33.05,-6.5 37.45,4
  fill '$knob'
  circle -10,-8.5 -10,-6.3
  circle -10,1.5 -10,3.7
EOF
        ;;
    medium)
        cat <<EOF
  fill '$white'
  rectangle -6,-7 49,13
  fill '$black'
  rectangle 1,-7 6,4
  rectangle 12,-7 17,4
  rectangle 26,-7 31,4
  rectangle 37,-7 42,4
EOF
        ;;
    *)
        cat <<EOF
  fill '$white'
  rectangle -6,-7 49,13
  fill '$black'
  rectangle 6,-7 12,4
  rectangle 27,-7 33,4
EOF
        ;;
    esac
    echo "pop graphic-context"
}

# icon SIZE DETAIL SCALE FILTER: a rounded square with the keytar and its shadow, drawn at
# 1024 x 1024 and scaled down to SIZE x SIZE (RGBA).
icon() {
    size=$1 detail=$2 scale=$3 filter=$4
    "$im" -size 1024x1024 -define gradient:direction=SouthEast \
        "gradient:$background_top-$background_bottom" \
        \( -size 1024x1024 xc:black -fill white -draw "roundrectangle 24,24 999,999 200,200" \) \
        -alpha off -compose CopyOpacity -composite -compose Over \
        \( -size 1024x1024 xc:none -draw "$(keytar 512 560 "$scale" 22 plain "$shadow")" \
           -channel A -evaluate multiply 0.45 +channel -blur 0x14 \) \
        -composite \
        -draw "$(keytar 512 512 "$scale" 22 "$detail")" \
        -filter "$filter" -resize "${size}x${size}" -depth 8 -strip \
        -define png:exclude-chunks=date,time "PNG32:icon$size.png"
}

icon 256 full 7.8 Lanczos
icon 128 full 7.8 Lanczos
icon 64 full 7.8 Lanczos
icon 48 full 7.8 Lanczos
icon 32 medium 8.0 Triangle
icon 24 medium 8.0 Triangle
icon 16 plain 8.0 Lanczos

# The About picture: the keytar above the program's name, drawn at twice the size.
"$im" -size 668x466 -define gradient:direction=SouthEast \
    "gradient:$background_top-$background_bottom" \
    \( -size 668x466 xc:none -draw "$(keytar 328 196 3.3 18 plain "$shadow")" \
       -channel A -evaluate multiply 0.45 +channel -blur 0x8 \) \
    -composite \
    -draw "$(keytar 328 180 3.3 18 full)" \
    -font "$font" -pointsize 84 -fill '#fbf8f1' -gravity north -annotate +0+318 'Corvelle' \
    -filter Lanczos -resize 334x233 -depth 8 -strip -define png:exclude-chunks=date,time \
    PNG24:about.png

# Windows icon: each size reduced to its own 256-colour palette (so the file holds 8 bits per
# pixel) with a one-bit transparency mask, which is all such an icon can carry.
"$im" icon16.png icon24.png icon32.png icon48.png icon64.png icon128.png icon256.png \
    -channel A -threshold 50% +channel -colors 256 corvelle.ico

# Windows About bitmap at 16 bits per pixel (5 bits a channel). Ordered dithering keeps the
# gradient from breaking into bands. ImageMagick writes 16-bit bitmaps only with a version 5 header
# and bit-field masks 0x7c00/0x03e0/0x001f; those pixels are exactly the plain 16-bit RGB format
# of the classic 40-byte header, which every LoadImage understands, so the header is rewritten.
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
"$im" about.png -ordered-dither o4x4,32 -define bmp:subtype=RGB555 "BMP:$tmp"
python3 - "$tmp" about.bmp <<'EOF'
import struct
import sys

data = open(sys.argv[1], "rb").read()
offset = struct.unpack_from("<I", data, 10)[0]
width, height, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
masks = struct.unpack_from("<III", data, 54)
if bits != 16 or compression != 3 or masks != (0x7C00, 0x03E0, 0x001F):
    sys.exit("unexpected bitmap from ImageMagick: %d bits, compression %d, masks %r"
             % (bits, compression, masks))
pixels = data[offset:offset + ((width * 2 + 3) & ~3) * abs(height)]
info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 16, 0, len(pixels), 2835, 2835, 0, 0)
header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
open(sys.argv[2], "wb").write(header + info + pixels)
EOF
