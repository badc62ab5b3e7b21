#!/usr/bin/env bash
# Regenerates the seeds of fuzz_intergraph, fuzz_hitachi, fuzz_scodl,
# fuzz_spaceward and fuzz_stork: files our writers make of small netpbm
# images (needs build/korvos2), an Intergraph file around a Group 4 strip
# libtiff codes, and hand-made Hitachi layers and paletted Stork sets.  The
# Spaceward and Stork seeds carry their companions as their fuzz targets
# expect them (control byte, lengths, the files one after another).
set -euo pipefail
cd "$(dirname "$0")/.."
k="build/korvos2 -Q -o"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for d in intergraph hitachi scodl spaceward stork; do mkdir -p fuzz/seeds/$d; done
pgmnoise 37 11 -randomseed=2 | pgmtopbm -fs > "$tmp/a.pbm"
pgmramp -diag 403 5 | pgmtopbm -threshold > "$tmp/wide.pbm"
pgmnoise 13 7 -randomseed=4 | pgmtoppm -black red -white cyan > "$tmp/c.ppm"
pgmramp -lr 9 5 > "$tmp/g.pgm"
/usr/bin/convert -size 6x4 gradient:red-blue -alpha set -channel A -evaluate set 40% "$tmp/rgba.png"

# Intergraph: our three types, and libtiff's strip behind a header.
$k ---r24 "$tmp/a.pbm" fuzz/seeds/intergraph/ours24.rgb
$k ---r9 "$tmp/a.pbm" fuzz/seeds/intergraph/ours9.rgb
$k ---r27 "$tmp/c.ppm" fuzz/seeds/intergraph/ours27.rgb
pnmtotiff -miniswhite "$tmp/a.pbm" > "$tmp/w.tif"
tiffcp -c g4 -f lsb2msb -r 11 "$tmp/w.tif" "$tmp/g4.tif"

# Hitachi: ours with two tile columns.
$k --h "$tmp/wide.pbm" fuzz/seeds/hitachi/ours.hrf

# Scodl: paletted and three planes.
$k --s -8 "$tmp/c.ppm" fuzz/seeds/scodl/paletted.scd
$k --s1 "$tmp/c.ppm" fuzz/seeds/scodl/planes.scd

# Spaceward: 24-bit runs with alpha, paletted raw.
$k -I ---s "$tmp/rgba.png" "$tmp/alpha.r"
$k ---s0 "$tmp/g.pgm" "$tmp/grey.r"

# Stork: CMYK raw and runs.
$k -K0 "$tmp/c.ppm" "$tmp/raw.pre"
$k -K1 "$tmp/c.ppm" "$tmp/runs.pre"

/usr/bin/python3 - "$tmp" fuzz/seeds <<'PY'
import struct, sys
tmp, out = sys.argv[1], sys.argv[2]
read = lambda p: open(p, 'rb').read()

def strip(path):
    d = read(path)
    bo = '<' if d[:2] == b'II' else '>'
    ifd = struct.unpack(bo + 'I', d[4:8])[0]
    tags = {}
    for i in range(struct.unpack(bo + 'H', d[ifd:ifd + 2])[0]):
        tag, typ, cnt, val = struct.unpack(bo + 'HHII', d[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        tags[tag] = val if typ == 4 else val & 0xFFFF if bo == '<' else val >> 16
    return d[tags[273]:tags[273] + tags[279]]

header = bytearray(1024)
struct.pack_into('<HHH', header, 0, 0x0908, 510, 24)
struct.pack_into('<IIh', header, 184, 37, 11, -150)
open(f'{out}/intergraph/libtiff24.rgb', 'wb').write(bytes(header) + strip(f'{tmp}/g4.tif'))

# Two layers of 20 x 10 in tiles of 16 x 8, the second with grid offsets.
def layer(at, xoff, yoff, seed):
    rec = bytearray(2 + 24 + 114)
    struct.pack_into('<H', rec, 0, 24)
    p = 26
    struct.pack_into('<II', rec, p + 50, 10, 20)
    struct.pack_into('<HHHH', rec, p + 58, 200, 200, 32, 32)
    struct.pack_into('<HHII', rec, p + 82, 2, 2, 16, 8)
    struct.pack_into('<HH', rec, p + 98, xoff, yoff)
    tiles, offsets = b'', []
    for t in range(4):
        offsets.append(at + len(rec) + len(tiles))
        rows = b''.join(bytes([0x82, (seed * 37 + t * 11 + y * 5) & 0xFF, 0xF0, 0x47]) for y in range(8))
        tiles += struct.pack('<HH', len(rows) + 4, 5) + rows
    table = at + len(rec) + len(tiles)
    struct.pack_into('<I', rec, p + 94, table)
    body = bytes(rec) + tiles + struct.pack('<HH', 28, 4) + b''.join(struct.pack('<IH', o, 0) for o in offsets)
    return body, p + 110
head = bytearray(284)
head[0:20] = b'CADC/KR RST     0300'
struct.pack_into('<I', head, 280, 284)
first, next1 = layer(284, 0, 0, 1)
second_at = 284 + len(first)
second, next2 = layer(second_at, 3, 2, 2)
first = bytearray(first)
struct.pack_into('<I', first, next1, second_at)
open(f'{out}/hitachi/two_layers.hrf', 'wb').write(bytes(head) + bytes(first) + second)

def spaceward(name, control, main, companion):
    open(f'{out}/spaceward/{name}.bin', 'wb').write(bytes([control]) + struct.pack('<H', len(companion)) + main + companion)
spaceward('alpha', 1, read(f'{tmp}/alpha.r'), read(f'{tmp}/alpha.s'))
spaceward('grey', 2, read(f'{tmp}/grey.r'), b'')

def stork(name, control, idx, tab, data):
    open(f'{out}/stork/{name}.bin', 'wb').write(bytes([control]) + struct.pack('<HH', len(idx), len(tab)) + idx + tab + data)
stork('raw', 1, read(f'{tmp}/raw.idx'), b'', read(f'{tmp}/raw.pre'))
stork('runs', 0, read(f'{tmp}/runs.idx'), b'', read(f'{tmp}/runs.pre'))
def index(kind, w, h):
    d = bytearray(452)
    struct.pack_into('<H', d, 0, 1)
    struct.pack_into('<HHH', d, 172, h, 1, 0)
    struct.pack_into('<HHH', d, 180, kind, h, w)
    return bytes(d)
def palette(entries):
    return struct.pack('<HHH', 5, len(entries), 4) + bytes(44) + b''.join(bytes(e) for e in entries)
small = [(0, 0, 0, 0), (255, 0, 0, 0), (0, 255, 0, 0), (0, 0, 255, 40)]
stork('indices', 1, index(300, 3, 2), palette(small), struct.pack('<6H', 3, 2, 1, 0, 1, 2))
stork('index_runs', 0, index(301, 4, 2), palette(small), struct.pack('<8H', 3, 1, 1, 2, 0, 0, 4, 3))
big = [(i // 2, i & 0xFF, 255 - (i & 0xFF), 7) for i in range(300)]
stork('lookup', 1, index(300, 2, 1), palette(big), struct.pack('<2H', 299, 5))
PY
ls -l fuzz/seeds/{intergraph,hitachi,scodl,spaceward,stork}
