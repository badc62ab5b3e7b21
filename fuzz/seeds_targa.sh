#!/usr/bin/env bash
# Regenerates the Targa seeds of fuzz_targa from small images written by
# netpbm, ImageMagick and Pillow (and by korvos2 for the extension area).
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/seeds/targa
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for c in 1 2 3; do pgmnoise -randomseed=$c -maxval=3 9 5 | pamdepth 255 > "$tmp/$c.pgm"; done
rgb3toppm "$tmp/1.pgm" "$tmp/2.pgm" "$tmp/3.pgm" > "$tmp/rgb.ppm"
pnmquant 6 "$tmp/rgb.ppm" > "$tmp/pal.ppm" 2>/dev/null
ppmtopgm "$tmp/rgb.ppm" > "$tmp/grey.pgm"
pgmnoise -randomseed=4 9 5 > "$tmp/alpha.pgm"
pamstack -tupletype=RGB_ALPHA "$tmp/rgb.ppm" "$tmp/alpha.pgm" > "$tmp/rgba.pam" 2>/dev/null
pamtotga -rgb "$tmp/rgb.ppm" > $out/netpbm_rgb_rle.tga
pamtotga -rgb -norle "$tmp/rgb.ppm" > $out/netpbm_rgb.tga
pamtotga -cmap "$tmp/pal.ppm" > $out/netpbm_cmap_rle.tga
pamtotga -cmap -norle "$tmp/pal.ppm" > $out/netpbm_cmap.tga
pamtotga -mono "$tmp/grey.pgm" > $out/netpbm_mono_rle.tga 2>/dev/null
pamtotga "$tmp/rgba.pam" > $out/netpbm_rgba_rle.tga
/usr/bin/convert "$tmp/rgba.pam" -compress RLE $out/magick_rgba_rle.tga
/usr/bin/convert "$tmp/grey.pgm" $out/magick_grey.tga
/usr/bin/python3 -c "
from PIL import Image
Image.open('$tmp/pal.ppm').quantize(8).save('$out/pillow_p_top.tga', orientation=1)
Image.open('$tmp/rgb.ppm').save('$out/pillow_rgb_rle_top.tga', rle=True, orientation=1)"
build/korvos2 -Q -o -a1 "$tmp/rgb.ppm" $out/korvos2_rle_extension.tga
build/korvos2 -Q -o -a0 -16 "$tmp/rgb.ppm" $out/korvos2_16_extension.tga
