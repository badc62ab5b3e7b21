#!/usr/bin/env bash
# Regenerates the seeds of fuzz_spot, fuzz_goes, fuzz_avhrr and fuzz_vitec:
# GDAL's EHdr files (colour, grey and paletted, with their data and ".clr"
# files), our writers' files of small netpbm images (needs build/korvos2),
# and hand-made files (a BIP header, a file of fixed-length records, GOES
# elements of two bytes, AVHRR flag runs and raw rows, VITec tiles and four
# planes).  The Spot and AVHRR seeds are laid out as their fuzz targets
# expect them (control byte, 16-bit lengths, the files one after another).
set -euo pipefail
cd "$(dirname "$0")/.."
k="build/korvos2 -Q -o"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for d in spot goes avhrr vitec; do mkdir -p fuzz/seeds/$d; done
pgmnoise 9 5 -randomseed=7 | pgmtoppm -black red -white cyan > "$tmp/c.ppm"
pgmramp -lr 9 5 > "$tmp/g.pgm"
/usr/bin/convert "$tmp/c.ppm" -colors 6 "$tmp/p.gif"

# pack OUT CONTROL HEADER [DATA [PALETTE]]: a Spot seed.
pack() {
  /usr/bin/python3 - "$@" <<'EOF'
import sys
out, control, header = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], 'rb').read()
data = open(sys.argv[4], 'rb').read() if len(sys.argv) > 4 else b''
palette = open(sys.argv[5], 'rb').read() if len(sys.argv) > 5 else b''
le16 = lambda n: bytes([n & 255, n >> 8])
open(out, 'wb').write(bytes([control]) + le16(len(data)) + le16(len(palette)) + header + data + palette)
EOF
}

# Spot: GDAL's files, ours of both layouts, a hand-made BIP header and a
# file of records.
gdal_translate -q -of EHdr "$tmp/c.ppm" "$tmp/gc.bil"
gdal_translate -q -of EHdr "$tmp/g.pgm" "$tmp/gg.bil"
gdal_translate -q -of EHdr "$tmp/p.gif" "$tmp/gp.bil"
pack fuzz/seeds/spot/gdal_colour.bin 0 "$tmp/gc.hdr" "$tmp/gc.bil"
pack fuzz/seeds/spot/gdal_grey.bin 1 "$tmp/gg.hdr" "$tmp/gg.bil"
pack fuzz/seeds/spot/gdal_palette.bin 0 "$tmp/gp.hdr" "$tmp/gp.bil" "$tmp/gp.clr"
$k --S0 "$tmp/c.ppm" "$tmp/oc.hdr"
$k --S1 "$tmp/p.gif" "$tmp/op.hdr"
pack fuzz/seeds/spot/ours_bil.bin 1 "$tmp/oc.hdr" "$tmp/oc.bil"
pack fuzz/seeds/spot/ours_bip.bin 2 "$tmp/op.hdr" "$tmp/op.bip" "$tmp/op.clr"
printf 'NCOLS 3\nNROWS 2\nNBANDS 3\nLAYOUT BIP\nBAND_RGB 1 2 3\n' > "$tmp/h.hdr"
printf '\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017\020\021\022' > "$tmp/h.bip"
pack fuzz/seeds/spot/hand_bip.bin 6 "$tmp/h.hdr" "$tmp/h.bip"
/usr/bin/python3 - "$tmp/records.dat" <<'EOF'
import sys
length, width, height = 5400, 5300, 2
head = (1).to_bytes(4, 'big') + bytes(4) + length.to_bytes(4, 'big')
head = head.ljust(232, b'\0') + b'%4d%8d%4d%8d%4d%4d%4d' % (1, height, 0, width, 0, 0, 0)
rows = b''.join((bytes(32) + bytes((x + y) & 255 for x in range(width)) + bytes(68)) for y in range(height))
open(sys.argv[1], 'wb').write(head.ljust(length, b'\0') + rows)
EOF
pack fuzz/seeds/spot/records.bin 0 "$tmp/records.dat"

# GOES: ours of both forms; a blocked file of two-byte elements.
$k --G0 "$tmp/g.pgm" fuzz/seeds/goes/blocked.goes
$k --G1 "$tmp/g.pgm" fuzz/seeds/goes/binary.goes
/usr/bin/python3 - fuzz/seeds/goes/pairs.goes <<'EOF'
import sys
be = lambda n: n.to_bytes(4, 'big')
block = lambda b: b.ljust(7704, b'\0')
words = [0] * 64
words[0:2], words[8:11] = [0, 4], [2, 3, 2]
directory = b''.join(be(w) for w in words)
data = bytes(v for i in range(6) for v in (i * 40, 255))
out = block(bytes([0xC8, 0xC4, 0xD9, 0x40, 0xC1, 0xD9, 0xC5, 0xC1]) + be(1232))
out += block(bytes([0xC4, 0xC9, 0xD9, 0x40]) + bytes(16) + be(256) + directory)
out += block(bytes([0xE6, 0xD6, 0xD9, 0xC4]) + be(0) + be(len(data)) + be(0) + be(0) + be(len(data)) + data)
open(sys.argv[1], 'wb').write(out)
EOF

# AVHRR: ours of both packings (control 0 and 4, no flag stream); a
# packing-1 file with flag runs (control 1) and a raw one.
$k --R1 "$tmp/g.pgm" "$tmp/p0.sst"
$k --R2 "$tmp/g.pgm" "$tmp/p1.sst"
/usr/bin/python3 - "$tmp" fuzz/seeds/avhrr <<'EOF'
import sys
tmp, out = sys.argv[1], sys.argv[2]
def seed(name, control, body, flags=b''):
    n = len(flags)
    open(f'{out}/{name}', 'wb').write(bytes([control, n & 255, n >> 8]) + body + flags)
def header(width, height, packing):
    h = bytearray(1024)
    h[0:8] = bytes([213, 200, 0, 1, 0, 3, 0, 1])
    h[34:38] = width.to_bytes(2, 'big') + height.to_bytes(2, 'big')
    h[78:80] = packing.to_bytes(2, 'big')
    return bytes(h)
seed('ours_packing0.bin', 0, open(f'{tmp}/p0.sst', 'rb').read())
seed('ours_packing1.bin', 4, open(f'{tmp}/p1.sst', 'rb').read())
seed('flags.bin', 1, header(3, 2, 1) + bytes([0x80, 0x50, 0x10, 0x48, 0x08, 0x50, 0x80, 0x50]),
     bytes([1, 1, 2, 8, 0, 0]))
seed('raw.bin', 2, header(4, 2, 3)[:522] + bytes(range(1, 7)))
EOF

# VITec: ours grey and colour; hand-made tiles of three planes and four planes.
$k -T "$tmp/g.pgm" fuzz/seeds/vitec/grey.vit
$k -T "$tmp/c.ppm" fuzz/seeds/vitec/colour.vit
/usr/bin/python3 - fuzz/seeds/vitec <<'EOF'
import sys
be = lambda n: n.to_bytes(4, 'big')
def front(width, height, tw, th, planes):
    block = be(68) + be(0) + bytes(16) + be(7) + be(0) + be(0) + be(width) + be(height) + be(tw) + be(th)
    return be(0x005B0720) + be(44) + bytes(40) + block + be(0) + be(planes) + be(0) + be(0)
tiles = bytes((7 * i) & 255 for i in range(2 * 2 * 3 * 8))
open(f'{sys.argv[1]}/tiled.vit', 'wb').write(front(5, 3, 4, 2, 3) + tiles)
open(f'{sys.argv[1]}/four.vit', 'wb').write(front(3, 2, 0, 0, 4) + bytes(range(64)))
EOF
