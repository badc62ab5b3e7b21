#!/usr/bin/env bash
# Regenerates the seeds of the older PC formats' fuzz targets: MTV files of
# ImageMagick, Puzzle files of ppmtopuzz, korvos2's own files of every
# format, and a few hand-made files with codes no writer here makes.  A
# Dr. Halo or Q0 seed is a control byte, the 16-bit length of the
# companion, then the picture with its companion at the end.  Needs
# netpbm, ImageMagick and build/korvos2.
set -euo pipefail
cd "$(dirname "$0")/.."
k="build/korvos2 -Q -o"
im=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for p in halo ibmpm rix alphabmp jovian mtv qdv qrt q0 puzzle; do mkdir -p "fuzz/seeds/$p"; done
for c in 1 2 3; do pgmnoise -randomseed=$c -maxval=3 11 6 | pamdepth 255 > "$tmp/$c.pgm"; done
rgb3toppm "$tmp/1.pgm" "$tmp/2.pgm" "$tmp/3.pgm" > "$tmp/rgb.ppm"
pnmquant 6 "$tmp/rgb.ppm" > "$tmp/few.ppm" 2>/dev/null
pgmramp -lr 256 1 | pgmtoppm rgb:ff/80/20 > "$tmp/ramp256.ppm"
pgmnoise -randomseed=5 9 4 > "$tmp/grey.pgm"
pgmnoise -randomseed=6 17 3 | pgmtopbm -fs > "$tmp/bw.pbm"

# with_companion OUT MAIN [COMPANION]
with_companion() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
out, main = sys.argv[1], open(sys.argv[2], 'rb').read()
companion = open(sys.argv[3], 'rb').read() if len(sys.argv) > 3 else b''
open(out, 'wb').write(bytes([0]) + len(companion).to_bytes(2, 'little') + main + companion)
PY
}
# bytes OUT HEX: a hand-made file.
bytes() { /usr/bin/python3 -c "import sys; open(sys.argv[1], 'wb').write(bytes.fromhex(sys.argv[2]))" "$1" "$2"; }

s=fuzz/seeds
$k --C "$tmp/few.ppm" "$tmp/few.cut"
$k --C "$tmp/ramp256.ppm" "$tmp/ramp.cut"
with_companion $s/halo/few.bin "$tmp/few.cut" "$tmp/few.pal"
with_companion $s/halo/ramp256.bin "$tmp/ramp.cut" "$tmp/ramp.pal"
with_companion $s/halo/no_palette.bin "$tmp/few.cut"

$k --i "$tmp/few.ppm" $s/ibmpm/small.pic
$k --i -X 321 -Y 2 "$tmp/few.ppm" $s/ibmpm/large.pic
# 640 x 480 with a copy from above the first row, long runs, literals and copies.
/usr/bin/python3 - "$s/ibmpm/copies.pic" <<'PY'
import sys
head = bytes([0]) + (0xC186).to_bytes(2, 'little') + (11).to_bytes(2, 'little') + (640).to_bytes(2, 'little') + (480).to_bytes(2, 'little')
f = bytearray(head.ljust(128, b'\0') + bytes(i % 64 for i in range(768)))
f = f.ljust(2816, b'\0')
f += bytes([0xFE, 4, 0x7F]) + (6).to_bytes(2, 'little') + bytes(range(1, 7)) + bytes([0xFF]) + (630).to_bytes(2, 'little') + bytes([9])
f += bytes([0xFD]) + (640).to_bytes(2, 'little')
for _ in range(478): f += bytes([0xFF]) + (640).to_bytes(2, 'little') + bytes([3])
open(sys.argv[1], 'wb').write(f)
PY

$k -R "$tmp/few.ppm" $s/rix/planar.scx
$k -R "$tmp/ramp256.ppm" $s/rix/bytes.scx
# 16-bit palette words after an extension block.
bytes $s/rix/words.scx 5249583303000200c140030001020300ff7f1f00007c2104000102030201

$k -M "$tmp/bw.pbm" $s/alphabmp/bw.bmp
$k -M 1 -8 "$tmp/few.ppm" $s/alphabmp/packed4.bmp
$k -M 1 -8 "$tmp/ramp256.ppm" $s/alphabmp/packed8.bmp
$k -M "$tmp/rgb.ppm" $s/alphabmp/rgb.bmp
$k -M 1 "$tmp/rgb.ppm" $s/alphabmp/rgb_packed.bmp
/usr/bin/python3 - "$s/alphabmp/minus128.bmp" <<'PY'
import sys
head = bytes.fromhex('ffff000164000000030005000100080000000100').ljust(80, b'\0')
open(sys.argv[1], 'wb').write(head + (6).to_bytes(2, 'little') + bytes([0x80, 0xFE, 7, 0x01, 1, 2]))
PY

$k --J -8 "$tmp/few.ppm" $s/jovian/mapped4.vi
$k --J -8 "$tmp/ramp256.ppm" $s/jovian/mapped8.vi
$k --J -16 "$tmp/rgb.ppm" $s/jovian/colour16.vi
$k --J "$tmp/rgb.ppm" $s/jovian/colour24.vi
bytes $s/jovian/grey_map.vi 56492311000200000000000010001400ff80003f20a5c0ffff
bytes $s/jovian/grey64.vi 5649210300010000000000000000100000203f

$im "$tmp/rgb.ppm" mtv:$s/mtv/imagemagick.mtv
$im "$tmp/few.ppm" mtv:$s/mtv/imagemagick_few.mtv
$k --M "$tmp/grey.pgm" $s/mtv/ours_grey.mtv

$k --D "$tmp/few.ppm" $s/qdv/few.qdv
$k --D "$tmp/grey.pgm" $s/qdv/grey.qdv

$k --T "$tmp/rgb.ppm" $s/qrt/rgb.raw
$k --T "$tmp/bw.pbm" $s/qrt/bw.raw

$k --q "$tmp/rgb.ppm" "$tmp/rgb.q0"
printf 'F_ALL(V1.00)\n9 4\n' > "$tmp/lf.fal"
$k --q "$tmp/grey.pgm" "$tmp/grey.q0"
with_companion $s/q0/rgb.bin "$tmp/rgb.q0" "$tmp/rgb.fal"
with_companion $s/q0/grey_lf.bin "$tmp/grey.q0" "$tmp/lf.fal"

pnmquant 16 "$tmp/rgb.ppm" 2>/dev/null | ppmtopuzz > $s/puzzle/ppmtopuzz16.pzl 2>/dev/null
ppmtopuzz "$tmp/ramp256.ppm" > $s/puzzle/ppmtopuzz256.pzl 2>/dev/null
$k --U "$tmp/few.ppm" $s/puzzle/ours.pzl
