#!/bin/sh
# Decodes a large LZW TIFF to PNM with korvos2, with netpbm's tifftopnm and
# with ImageMagick, checks that the pixels agree, and prints each time (best
# of three runs) and the ratios korvos2 / peer.  A second part does the
# same for a Group 4 page, where korvos2 uses its own fax decoder, beside
# tifftopnm only (ImageMagick takes minutes on a bilevel page this large).
#
#   bench/tiff.sh [width] [height]     (default 8000 6000)
#   KORVOS2=path/to/korvos2 to measure another build.
set -eu

width=${1:-8000}
height=${2:-6000}
here=$(cd "$(dirname "$0")/.." && pwd)
korvos2=${KORVOS2:-$here/build/korvos2}
magick=/usr/bin/convert

. "$here/bench/timing.sh"
needs tifftopnm tiffcp pnmtotiff pgmtopbm ppmpat ppmtopgm $magick /usr/bin/time
make_work

# same_pixels A B BYTES: the last BYTES (the raster) of two PNM files,
# whose headers may differ in layout.
same_pixels() {
  tail -c "$3" "$1" > "$work/a.raster"
  tail -c "$3" "$2" > "$work/b.raster"
  cmp -s "$work/a.raster" "$work/b.raster" || { echo "decoded pixels differ: $1 $2" >&2; exit 1; }
}

echo "making a ${width}x${height} RGB image" >&2
ppmpat -camo -randomseed=7 "$width" "$height" > "$work/in.ppm"
pnmtotiff -truecolor "$work/in.ppm" > "$work/plain.tif" 2>/dev/null
tiffcp -c lzw "$work/plain.tif" "$work/lzw.tif"

"$korvos2" -Q -o -k "$work/lzw.tif" "$work/ours.ppm"
tifftopnm "$work/lzw.tif" > "$work/netpbm.ppm" 2>/dev/null
same_pixels "$work/ours.ppm" "$work/netpbm.ppm" $((width * height * 3))

echo "LZW RGB TIFF to PNM:" >&2
ours=$(best "korvos2 -k" "$korvos2" -Q -o -k "$work/lzw.tif" "$work/ours.ppm")
netpbm=$(best "tifftopnm" sh -c "tifftopnm '$work/lzw.tif' > '$work/netpbm.ppm' 2>/dev/null")
im=$(best "ImageMagick convert" "$magick" "$work/lzw.tif" "$work/im.ppm")
ratio "$ours" "$netpbm" "tifftopnm"
ratio "$ours" "$im" "ImageMagick"

echo "Group 4 bilevel TIFF to PBM:" >&2
ppmtopgm "$work/in.ppm" > "$work/grey.pgm"
pgmtopbm -fs "$work/grey.pgm" > "$work/in.pbm"
pnmtotiff -miniswhite "$work/in.pbm" > "$work/bw.tif" 2>/dev/null
tiffcp -c g4 "$work/bw.tif" "$work/g4.tif"
"$korvos2" -Q -o -k "$work/g4.tif" "$work/ours.pbm"
tifftopnm "$work/g4.tif" > "$work/netpbm.pbm" 2>/dev/null
same_pixels "$work/ours.pbm" "$work/netpbm.pbm" $(((width + 7) / 8 * height))
ours=$(best "korvos2 -k" "$korvos2" -Q -o -k "$work/g4.tif" "$work/ours.pbm")
netpbm=$(best "tifftopnm" sh -c "tifftopnm '$work/g4.tif' > '$work/netpbm.pbm' 2>/dev/null")
ratio "$ours" "$netpbm" "tifftopnm"
