#!/usr/bin/env bash
# Regenerates the seeds of fuzz_docgfx: GEM files of netpbm's pbmtogem
# (with scan-line repeats), First Publisher files ImageMagick writes, and
# our own WPG (1 and 8 bits), GEM (1, 3 and 4 planes), First Publisher and
# Autologic (bands, 256 and 16 greys) files (needs build/korvos2), plus
# hand-built WPG and Autologic files for the records and codes our writers
# do not make.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/seeds/docgfx
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pgmnoise 37 11 -randomseed=3 | pgmtopbm -fs > "$tmp/a.pbm"
pbmmake -black 20 4 > "$tmp/b.pbm"
pgmnoise 20 3 -randomseed=2 | pgmtopbm -threshold > "$tmp/n.pbm"
pnmcat -tb "$tmp/b.pbm" "$tmp/n.pbm" "$tmp/b.pbm" > "$tmp/repeats.pbm"
pgmramp -diag 24 9 > "$tmp/grey.pgm"
/usr/bin/convert -size 17x7 gradient:red-blue -depth 8 "$tmp/colour.ppm"
pbmtogem "$tmp/a.pbm" > "$out/pbmtogem.img"
pbmtogem "$tmp/repeats.pbm" > "$out/pbmtogem_repeats.img"
/usr/bin/convert "$tmp/a.pbm" "art:$out/magick.art"
/usr/bin/convert "$tmp/n.pbm" "art:$out/magick_width20.art"
k="$PWD/build/korvos2"
"$k" -Q -o -W "$tmp/a.pbm" "$out/korvos2_1bit.wpg"
"$k" -Q -o -W "$tmp/colour.ppm" "$out/korvos2_8bit.wpg"
"$k" -Q -o --g "$tmp/a.pbm" "$out/korvos2_1plane.img"
"$k" -Q -o -c8 --g "$tmp/colour.ppm" "$out/korvos2_3planes.img"
"$k" -Q -o -c16 --g "$tmp/colour.ppm" "$out/korvos2_4planes.img"
"$k" -Q -o --F "$tmp/repeats.pbm" "$out/korvos2.art"
"$k" -Q -o --a "$tmp/a.pbm" "$out/korvos2_bands.gm"
"$k" -Q -o --a "$tmp/grey.pgm" "$out/korvos2_256greys.gm"
"$k" -Q -o -c16 --a "$tmp/grey.pgm" "$out/korvos2_16greys.gm"
/usr/bin/python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def rec(t, content):
    n = len(content)
    head = bytes([t, n]) if n <= 254 else bytes([t, 0xFF]) + struct.pack('<H', n)
    return head + content
def wpg(records):
    data = b'\xffWPC' + struct.pack('<I', 16) + bytes([1, 0x16, 1, 0, 0, 0, 0, 0])
    data += rec(15, bytes([1, 0]) + struct.pack('<HH', 100, 100))
    return data + b''.join(records) + rec(16, b'')
def bitmap(w, h, bits, codes, kind=11):
    extra = bytes(10) if kind == 20 else b''
    return rec(kind, extra + struct.pack('<5H', w, h, bits, 150, 75) + codes)
cmap = rec(14, struct.pack('<HH', 0, 16) + bytes(range(48)))
open(f'{out}/hand_4bit_record20.wpg', 'wb').write(
    wpg([cmap, bitmap(3, 3, 4, bytes([2, 0x1F, 0xA0, 0, 1, 0x82, 0x33]), 20)]))
open(f'{out}/hand_2bit.wpg', 'wb').write(wpg([bitmap(5, 2, 2, bytes([2, 0x1B, 0xC0, 0x80, 2]))]))
def words(*ws):
    return b''.join(struct.pack('>H', w) for w in ws)
open(f'{out}/hand_band_c014.gm', 'wb').write(
    words(0xFF04, 4, 2, 20, 8192, 8192, 0xFF02, 3, 0x4000, 0x0001, 0xC014, 0xFF06, 0))
PY
