#!/usr/bin/env bash
# Writes the seeds of fuzz_tiff into fuzz/seeds/tiff: small pages from
# netpbm, tiffcp, pnmtotiffcmyk, ImageMagick and Pillow in every layout and
# compression the reader handles, kept small so the fuzzer mutates them fast.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/seeds/tiff"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p "$out"
ppmpat -gingham3 -randomseed=4 19 13 > colour.ppm
pgmramp -diag 23 11 > grey.pgm
pgmramp -diag 37 21 | pgmtopbm -fs > bw.pbm
pnmquant 16 colour.ppm > q16.ppm 2>/dev/null
pnmtotiff -truecolor colour.ppm > colour.tif 2>/dev/null
pnmtotiff grey.pgm > grey.tif 2>/dev/null
pnmtotiff -miniswhite bw.pbm > bw.tif 2>/dev/null
pnmtotiff -indexbits 4 q16.ppm > "$out/palette4.tif" 2>/dev/null
seed() { tiffcp $2 "$3" "$out/$1.tif"; }
seed rgb_lzw "-c lzw" colour.tif
seed rgb_predictor "-c lzw:2" colour.tif
seed rgb_packbits "-c packbits -r 3" colour.tif
seed rgb_zip_tiled "-c zip -t -w 16 -l 16" colour.tif
seed rgb_separate "-p separate -c lzw -r 5" colour.tif
seed rgb_tiled_separate "-t -w 16 -l 16 -p separate" colour.tif
seed grey_none "-c none -r 4" grey.tif
seed grey_jpeg "-c jpeg -r 8" grey.tif
seed rgb_jpeg_ycbcr "-c jpeg -r 16" colour.tif
seed rgb_jpeg_rgb "-c jpeg:r -r 8" colour.tif
seed rgb_jpeg_tiled "-c jpeg -t -w 16 -l 16" colour.tif
seed bw_g3 "-c g3 -r 7" bw.tif
seed bw_g3_2d "-c g3:2d:fill -f lsb2msb" bw.tif
seed bw_g4 "-c g4 -r 9" bw.tif
seed bw_g4_tiled "-c g4 -t -w 32 -l 16" bw.tif
seed bw_packbits_lsb "-c packbits -f lsb2msb" bw.tif
tiffcp -c lzw colour.tif grey.tif "$out/two_pages.tif"
pnmtotiffcmyk colour.ppm > "$out/cmyk.tif" 2>/dev/null
/usr/bin/convert grey.pgm -depth 12 "$out/grey12.tif"
/usr/bin/convert grey.pgm -depth 16 -compress lzw "$out/grey16.tif"
/usr/bin/convert colour.ppm -alpha set -channel A -fx 'i/w' +channel "$out/rgba.tif"
/usr/bin/python3 -c "from PIL import Image; Image.open('bw.pbm').save('$out/bw_rle.tif', compression='tiff_ccitt')"
# old_jpeg_ycbcr.tif (compression 6, tables in JPEGQTables, JPEGDCTables and
# JPEGACTables) was built by hand from a cjpeg stream and is kept as it is.
