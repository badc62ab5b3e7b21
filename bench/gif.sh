#!/bin/sh
# Decodes and encodes a large 256-colour GIF with korvos2, with netpbm
# (giftopnm, pamtogif) and with ImageMagick, checks that the pixels agree,
# and prints each time (best of three runs) and the ratios korvos2 / peer.
#
# Each encoder starts from its natural input: korvos2 from a paletted raw
# file, pamtogif and ImageMagick from the PPM (they build the colour map
# themselves).  A second encoding line starts every tool from the GIF.
#
#   bench/gif.sh [width] [height]     (default 4000 4000)
#   KORVOS2=path/to/korvos2 to measure another build.
set -eu

width=${1:-4000}
height=${2:-4000}
here=$(cd "$(dirname "$0")/.." && pwd)
korvos2=${KORVOS2:-$here/build/korvos2}
magick=/usr/bin/convert

. "$here/bench/timing.sh"
needs giftopnm pamtogif $magick /usr/bin/time
make_work

same_pixels() {
  cmp -s "$1" "$2" || { echo "decoded pixels differ: $1 $2" >&2; exit 1; }
}

echo "making a ${width}x${height} image of 256 colours" >&2
$magick -size "${width}x${height}" plasma:fractal -seed 7 -blur 0x2 +dither -colors 256 \
  -depth 8 "$work/in.ppm"
pamtogif "$work/in.ppm" > "$work/in.gif" 2>/dev/null
"$korvos2" -Q -o -r "$work/in.gif" "$work/in.raw"
giftopnm "$work/in.gif" > "$work/ref.ppm"

echo "decoding" >&2
ours=$(best "korvos2 -k" "$korvos2" -Q -o -k "$work/in.gif" "$work/ours.ppm")
netpbm=$(best "giftopnm" sh -c "giftopnm '$work/in.gif' > '$work/netpbm.ppm'")
im=$(best "ImageMagick convert" $magick "$work/in.gif" -depth 8 "$work/im.ppm")
same_pixels "$work/ref.ppm" "$work/ours.ppm"
same_pixels "$work/ref.ppm" "$work/netpbm.ppm"
ratio "$ours" "$netpbm" "giftopnm"
ratio "$ours" "$im" "ImageMagick"

echo "encoding" >&2
ours=$(best "korvos2 -g (from paletted raw)" "$korvos2" -Q -o -g "$work/in.raw" "$work/ours.gif")
netpbm=$(best "pamtogif (from PPM)" sh -c "pamtogif '$work/in.ppm' > '$work/netpbm.gif' 2>/dev/null")
im=$(best "ImageMagick convert (from PPM)" $magick "$work/in.ppm" "$work/im.gif")
giftopnm "$work/ours.gif" > "$work/back.ppm"
same_pixels "$work/ref.ppm" "$work/back.ppm"
ratio "$ours" "$netpbm" "pamtogif"
ratio "$ours" "$im" "ImageMagick"

echo "GIF to GIF" >&2
ours=$(best "korvos2 -g" "$korvos2" -Q -o -g "$work/in.gif" "$work/ours.gif")
netpbm=$(best "giftopnm | pamtogif" sh -c "giftopnm '$work/in.gif' | pamtogif > '$work/netpbm.gif' 2>/dev/null")
im=$(best "ImageMagick convert" $magick "$work/in.gif" "$work/im.gif")
giftopnm "$work/ours.gif" > "$work/back.ppm"
same_pixels "$work/ref.ppm" "$work/back.ppm"
ratio "$ours" "$netpbm" "giftopnm | pamtogif"
ratio "$ours" "$im" "ImageMagick"
printf 'sizes: korvos2 %s, pamtogif %s, ImageMagick %s bytes\n' \
  "$(wc -c < "$work/ours.gif")" "$(wc -c < "$work/netpbm.gif")" "$(wc -c < "$work/im.gif")" >&2
