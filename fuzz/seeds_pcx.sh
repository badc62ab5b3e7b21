#!/usr/bin/env bash
# Regenerates the PCX and DCX seeds of fuzz_pcx from small images written by
# netpbm, ImageMagick and Pillow (and by korvos2 for DCX tables and ".p13"
# side palettes).
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/seeds/pcx
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for c in 1 2 3; do pgmnoise -randomseed=$c -maxval=3 11 5 | pamdepth 255 > "$tmp/$c.pgm"; done
rgb3toppm "$tmp/1.pgm" "$tmp/2.pgm" "$tmp/3.pgm" > "$tmp/rgb.ppm"
pnmquant 4 "$tmp/rgb.ppm" > "$tmp/c4.ppm" 2>/dev/null
pnmquant 8 "$tmp/rgb.ppm" > "$tmp/c8.ppm" 2>/dev/null
pnmquant 16 "$tmp/rgb.ppm" > "$tmp/c16.ppm" 2>/dev/null
pgmtopbm -threshold "$tmp/1.pgm" > "$tmp/bw.pbm"
ppmtopcx "$tmp/bw.pbm" > $out/netpbm_bilevel.pcx 2>/dev/null
ppmtopcx "$tmp/c4.ppm" > $out/netpbm_two_planes.pcx 2>/dev/null
ppmtopcx "$tmp/c8.ppm" > $out/netpbm_three_planes.pcx 2>/dev/null
ppmtopcx "$tmp/c16.ppm" > $out/netpbm_four_planes.pcx 2>/dev/null
ppmtopcx -packed "$tmp/c4.ppm" > $out/netpbm_packed2.pcx 2>/dev/null
ppmtopcx -packed "$tmp/c16.ppm" > $out/netpbm_packed4.pcx 2>/dev/null
ppmtopcx -8bit "$tmp/c16.ppm" > $out/netpbm_8bit.pcx 2>/dev/null
ppmtopcx -24bit "$tmp/rgb.ppm" > $out/netpbm_24bit.pcx 2>/dev/null
/usr/bin/convert "$tmp/c8.ppm" "$tmp/c16.ppm" -type Palette dcx:$out/magick_pages.dcx
/usr/bin/python3 -c "
from PIL import Image
Image.open('$tmp/rgb.ppm').convert('L').save('$out/pillow_grey.pcx')"
(cd "$tmp" && cp bw.pbm a.pbm && cp bw.pbm b.pbm && \
  "$OLDPWD/build/korvos2" -Q -o -p1 ---U pages.pcx '?.pbm' && \
  "$OLDPWD/build/korvos2" -Q -o -p2 c16.ppm six.pcx)
cp "$tmp/pages.pcx" $out/korvos2_pages.dcx
cp "$tmp/six.pcx" $out/korvos2_six.pcx
