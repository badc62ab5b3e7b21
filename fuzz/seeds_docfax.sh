#!/usr/bin/env bash
# Regenerates the seeds of fuzz_docfax: a CALS file ImageMagick writes, and
# Verity, US Patent and JEDMICS files put together around the Group 4 strips
# and tiles that libtiff codes (pnmtotiff, tiffcp), and a JEDMICS file with
# an overview from our writer (needs build/korvos2).
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/seeds/docfax
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
pgmnoise 61 23 -randomseed=1 | pgmtopbm -fs > "$tmp/a.pbm"
pgmramp -diag 37 19 | pgmtopbm -threshold > "$tmp/b.pbm"
pgmramp -diag 600 90 | pgmtopbm -threshold > "$tmp/wide.pbm"
/usr/bin/convert "$tmp/a.pbm" -density 200 cals:$out/magick.cal
for name in a b; do
  pnmtotiff -miniswhite -g4 -rowsperstrip 9999 "$tmp/$name.pbm" > "$tmp/$name.tif"
  tiffcp -c g4 -f lsb2msb "$tmp/$name.tif" "$tmp/${name}_lsb.tif"
done
pnmpad -white -right 424 -bottom 422 "$tmp/wide.pbm" | pnmtotiff -miniswhite > "$tmp/wide_plain.tif"
tiffcp -c g4 -t -w 512 -l 512 "$tmp/wide_plain.tif" "$tmp/wide.tif"
/usr/bin/python3 - "$tmp" "$out" <<'EOF'
import struct, sys
tmp, out = sys.argv[1], sys.argv[2]

def pieces(path, offsets_tag, counts_tag):
    d = open(path, 'rb').read()
    bo = '<' if d[:2] == b'II' else '>'
    ifd = struct.unpack(bo + 'I', d[4:8])[0]
    tags = {}
    for i in range(struct.unpack(bo + 'H', d[ifd:ifd + 2])[0]):
        tag, typ, cnt, val = struct.unpack(bo + 'HHII', d[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        tags[tag] = (typ, cnt, val, d[ifd + 10 + 12 * i:ifd + 14 + 12 * i])
    def values(tag):
        typ, cnt, val, raw = tags[tag]
        size, fmt = {3: (2, 'H'), 4: (4, 'I')}[typ]
        data = raw if cnt * size <= 4 else d[val:val + cnt * size]
        return struct.unpack(bo + fmt * cnt, data[:cnt * size])
    return [d[o:o + c] for o, c in zip(values(offsets_tag), values(counts_tag))]

strip = lambda name: pieces(f'{tmp}/{name}.tif', 273, 279)[0]
a, b, a_lsb = strip('a'), strip('b'), strip('a_lsb')

open(f'{out}/libtiff.vif', 'wb').write(b'3145100061000230200020000' + a)
open(f'{out}/libtiff_lsb.vif', 'wb').write(b'3145100061000230200020001' + a_lsb)

pages = [(61, 23, 200, a), (37, 19, 300, b)]
patent = bytearray(b'US PTO ' + bytes(11)) + struct.pack('<H', len(pages))
at = 20 + 4 * len(pages)
for w, h, dpi, data in pages:
    patent += struct.pack('<I', at)
    at += 12 + len(data)
for w, h, dpi, data in pages:
    patent += struct.pack('<6H', 1, dpi, dpi, w, h, 0) + data
open(f'{out}/libtiff_pages.pat', 'wb').write(patent)

tiles = pieces(f'{tmp}/wide.tif', 324, 325)
header = bytearray(128)
struct.pack_into('<IHH', header, 0, 128, 90, 75)
struct.pack_into('<IHH', header, 14, 128, 90, 75)
first = 128 + 4 * len(tiles)
struct.pack_into('>I', header, 8, first)
struct.pack_into('>I', header, 22, first)
header[12] = header[26] = len(tiles)
header[29], header[36] = 1, 4
struct.pack_into('<H', header, 38, 300)
directory = b''.join(struct.pack('<BBH', n, 0, len(t)) for n, t in enumerate(tiles))
open(f'{out}/libtiff_tiles.c4', 'wb').write(bytes(header) + directory + b''.join(tiles))
EOF
# An overview besides the drawing, as our writer makes one.
pbmmake -gray 1030 3 > "$tmp/overview.pbm"
build/korvos2 -Q -o ---E "$tmp/overview.pbm" $out/korvos2_overview.c4
ls -l "$out"
