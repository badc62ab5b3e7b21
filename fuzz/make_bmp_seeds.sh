#!/usr/bin/env bash
# Remakes the seeds of fuzz_bmp in fuzz/seeds/bmp: small Windows and OS/2
# bitmaps and icons written by netpbm, ImageMagick, icoutils and korvos2
# itself (the only writer of OS/2 2.x bitmaps and OS/2 icons at hand).
# Usage: fuzz/make_bmp_seeds.sh [path of korvos2]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
korvos2="${1:-$here/../build/korvos2}"
out="$here/seeds/bmp"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

ppmpat -poles -randomseed=41 13 7 > "$work/rgb.ppm"
pnmquant 16 "$work/rgb.ppm" > "$work/p16.ppm" 2>/dev/null
pgmnoise -randomseed=41 13 7 | pgmtoppm yellow-blue | pnmquant 200 > "$work/p200.ppm" 2>/dev/null
pgmnoise -randomseed=42 13 7 | pgmtopbm -threshold > "$work/bits.pbm"

ppmtobmp -bpp 1 "$work/bits.pbm" > "$out/bits1.bmp" 2>/dev/null
ppmtobmp -bpp 4 "$work/p16.ppm" > "$out/p4.bmp" 2>/dev/null
ppmtobmp -bpp 8 "$work/p200.ppm" > "$out/p8.bmp" 2>/dev/null
ppmtobmp -bpp 24 "$work/rgb.ppm" > "$out/rgb24.bmp" 2>/dev/null
ppmtobmp -os2 -bpp 4 "$work/p16.ppm" > "$out/os2_12byte.bmp" 2>/dev/null
convert "$work/rgb.ppm" -type Palette -compress RLE BMP3:"$out/rle8.bmp"
convert "$work/p16.ppm" -type Palette -compress RLE BMP3:"$out/rle4.bmp"
convert "$work/rgb.ppm" -define bmp:subtype=RGB565 BMP:"$out/bitfields565.bmp"
convert "$work/rgb.ppm" -define bmp:subtype=ARGB8888 BMP:"$out/bitfields8888.bmp"

pgmnoise -randomseed=43 16 16 | pgmtopbm -threshold | pnmtopng > "$work/i1.png"
ppmpat -poles -randomseed=43 16 16 | pnmquant 16 2>/dev/null | pnmtopng > "$work/i4.png"
ppmpat -poles -randomseed=43 16 16 | pnmtopng > "$work/i32.png"
icotool -c -b 1 -o "$out/icon1.ico" "$work/i1.png"
icotool -c -b 4 -o "$out/icon4.ico" "$work/i4.png"
icotool -c -b 32 -o "$out/icon32.ico" "$work/i32.png"

for t in 0 1 2; do "$korvos2" -Q -Q -o -O$t "$out/p4.bmp" "$out/os2_type$t.bmp"; done
"$korvos2" -Q -Q -o -O1 "$out/p8.bmp" "$out/os2_rle8.bmp"
for t in 0 1 10 11; do "$korvos2" -Q -Q -o --O$t "$out/p4.bmp" "$out/os2icon_type$t.ico"; done
"$korvos2" -Q -Q -o -w10 "$out/icon4.ico" "$out/ours_icon.ico"

# A bitmap array of two of those bitmaps: each element's data offset moves
# by where the element now starts.
python3 - "$out/os2_type0.bmp" "$out/os2_type2.bmp" "$out/os2_array.bmp" <<'PY'
import struct, sys
elements = [open(name, "rb").read() for name in sys.argv[1:3]]
out = b""
for i, bmp in enumerate(elements):
    at = len(out)
    moved = bmp[:10] + struct.pack("<I", struct.unpack("<I", bmp[10:14])[0] + at + 14) + bmp[14:]
    size = 14 + 14 + struct.unpack("<I", bmp[14:18])[0]
    following = at + 14 + len(moved) if i + 1 < len(elements) else 0
    out += b"BA" + struct.pack("<IIHH", size, following, 0, 0) + moved
open(sys.argv[3], "wb").write(out)
PY
