#!/usr/bin/env bash
# Regenerates the seeds of the BIF and ZOV JPEG fuzz targets: raw data of
# ImageMagick, Group 3 data of pbmtog3 and Group 4 data of ImageMagick
# with hand-written descriptions (a BIF seed is a control byte, the 16-bit
# length of the description, the description, then the data "d.raw" it
# names), and ZOV JPEG files of korvos2 with GIF tiles, JPEG tiles and
# both.  Needs netpbm, ImageMagick and build/korvos2.
set -euo pipefail
cd "$(dirname "$0")/.."
k="build/korvos2 -Q -o"
im=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p fuzz/seeds/bif fuzz/seeds/zovjpeg
s=fuzz/seeds
for c in 1 2 3; do pgmnoise -randomseed=$c 11 6 > "$tmp/$c.pgm"; done
rgb3toppm "$tmp/1.pgm" "$tmp/2.pgm" "$tmp/3.pgm" > "$tmp/rgb.ppm"
pgmnoise -randomseed=6 21 9 | pgmtopbm -fs > "$tmp/bw.pbm"

# seed OUT CONTROL DESCRIPTION DATA
seed() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
out, control, text, data = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode(), open(sys.argv[4], 'rb').read()
open(out, 'wb').write(bytes([control]) + len(text).to_bytes(2, 'little') + text + data)
PY
}

$im "$tmp/rgb.ppm" -depth 8 rgb:"$tmp/rgb"
seed $s/bif/rgb.bin 0 $'BIF\nfilename d.raw\nwidth 11\nheight 6\n' "$tmp/rgb"
seed $s/bif/rgb_three_files.bin 2 $'BIF\nfilename d.raw\nfilename d.raw\nfilename d.raw\nheight 6\norder bgr\n' "$tmp/rgb"
$im "$tmp/rgb.ppm" -depth 8 -interlace line rgba:"$tmp/rgba"
seed $s/bif/rgba_lines.bin 0 $'BIF\nfilename d.raw\nwidth 11\nchannels 4\ninterleave 1\n' "$tmp/rgba"
$im "$tmp/rgb.ppm" -depth 8 -interlace plane rgb:"$tmp/planes"
seed $s/bif/planes.bin 0 $'BIF\nfilename d.raw\nwidth 11\nheight 6\ninterleave 2\norder g b r\n' "$tmp/planes"
$im "$tmp/1.pgm" -depth 16 -endian MSB gray:"$tmp/g16"
seed $s/bif/grey16.bin 0 $'BIF\nfilename d.raw\nwidth 11\nchannels 1\n16bit\nleftpadding 2\n' "$tmp/g16"
$im "$tmp/1.pgm" -depth 16 -endian LSB gray:"$tmp/g16le"
seed $s/bif/grey16_intel_forced.bin 1 $'BIF\nwidth 11\nheight 6\nbitsperpixel 16\nbyteorder intel\nsigned\n' "$tmp/g16le"
$im "$tmp/2.pgm" -depth 8 gray:"$tmp/g8"
seed $s/bif/grey_fields.bin 0 $'BIF\nfilename d.raw\nwidth 11\nheight 5\nchannels 1\ninterleave 118\nheader 3\n' "$tmp/g8"
seed $s/bif/grey_upside_down.bin 6 $'BIF\nfilename d.raw\nwidth 11\nchannels 1\nupsideDown\n# comment\n' "$tmp/g8"
seed $s/bif/words555.bin 1 $'BIF\nwidth 11\nheight 3\nchannels 2\norder rgb\n' "$tmp/g8"
seed $s/bif/grey_alpha.bin 0 $'BIF\nfilename d.raw\nwidth 11\nchannels 2\norder ag\n' "$tmp/g8"
pbmtog3 -nofixedwidth "$tmp/bw.pbm" > "$tmp/g3" 2>/dev/null
seed $s/bif/group3.bin 4 $'BIF\nfilename d.raw\nwidth 21\nheight 9\nformat group3\n' "$tmp/g3"
pbmtog3 -nofixedwidth -reversebits -align8 "$tmp/bw.pbm" > "$tmp/g3r" 2>/dev/null
seed $s/bif/group3_reversed.bin 8 $'BIF\nfilename d.raw\nwidth 21\nheight 9\nformat group3\n' "$tmp/g3r"
$im "$tmp/bw.pbm" GROUP4:"$tmp/g4"
seed $s/bif/group4.bin 10 $'BIF\nfilename d.raw\nwidth 21\nheight 9\nformat group4\nfaxoptions bitreversal\n' "$tmp/g4"
tail -c +10 "$tmp/bw.pbm" > "$tmp/bits"
seed $s/bif/bits.bin 10 $'BIF\nfilename d.raw\nwidth 21\nbitsperpixel 1\nbitorder lsb2msb\n' "$tmp/bits"

pnmquant 3 "$tmp/rgb.ppm" > "$tmp/few.ppm" 2>/dev/null
pnmcat -lr "$tmp/rgb.ppm" "$tmp/few.ppm" "$tmp/rgb.ppm" | pnmscale 1.5 | pnmquant 64 > "$tmp/mixed.ppm" 2>/dev/null
$k --j "$tmp/mixed.ppm" $s/zovjpeg/mixed.zov
$k --j 80 "$tmp/few.ppm" $s/zovjpeg/gif_tiles.zov
$k --j 30 "$tmp/2.pgm" $s/zovjpeg/grey.zov
pgmnoise -randomseed=9 17 9 | pgmtoppm rgb:ff/40/10 | pnmquant 200 > "$tmp/jpeg.ppm" 2>/dev/null
$k --j "$tmp/jpeg.ppm" $s/zovjpeg/jpeg_tiles.zov
