#!/usr/bin/env bash
# Regenerates the seeds of fuzz_erdas, fuzz_ermapper, fuzz_coreidc and
# fuzz_pds.  Erdas and ER Mapper: small files GDAL writes (LAN, IMAGINE
# plain, coded, with a colour table and with overviews; ERS), each behind
# the 16-bit length of its first part, with the companion as the second
# part.  Core IDC: the program's own files.  PDS: hand-made labels
# (attached, detached, variable-length, first differences, a colour table)
# and the program's own file.  Needs gdal-bin, netpbm and build/korvos2.
set -euo pipefail
cd "$(dirname "$0")/.."
korvos2=build/korvos2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for p in erdas ermapper coreidc pds; do mkdir -p "fuzz/seeds/$p"; done

pgmnoise -randomseed=1 21 10 > "$tmp/r.pgm"
pgmnoise -randomseed=2 21 10 > "$tmp/g.pgm"
pgmnoise -randomseed=3 21 10 > "$tmp/b.pgm"
rgb3toppm "$tmp/r.pgm" "$tmp/g.pgm" "$tmp/b.pgm" > "$tmp/noise.ppm"
ppmpat -gingham2 -color=red,blue 70 66 > "$tmp/runs.ppm"
pgmnoise -randomseed=4 70 66 > "$tmp/grey.pgm"
pnmquant 7 "$tmp/runs.ppm" 2>/dev/null | pamtogif > "$tmp/pal.gif"

# seed OUT FIRST [SECOND]: the two parts behind the first one's length.
seed() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
out, first = sys.argv[1], open(sys.argv[2], 'rb').read()
second = open(sys.argv[3], 'rb').read() if len(sys.argv) > 3 else b''
open(out, 'wb').write(len(first).to_bytes(2, 'little') + first + second)
PY
}
gdal() { gdal_translate -q "$@" >/dev/null; }

gdal -of LAN "$tmp/noise.ppm" "$tmp/c.lan" && seed fuzz/seeds/erdas/gdal_colour.lan "$tmp/c.lan"
gdal -of LAN -ot Int16 -scale 0 255 0 32640 "$tmp/noise.ppm" "$tmp/c16.lan" && seed fuzz/seeds/erdas/gdal_int16.lan "$tmp/c16.lan"
gdal -of LAN "$tmp/r.pgm" "$tmp/g.lan"
/usr/bin/python3 -c "import sys; sys.stdout.buffer.write(bytes(128) + bytes(range(256)) + bytes(255 - i for i in range(256)) + bytes(256))" > "$tmp/g.trl"
seed fuzz/seeds/erdas/gdal_grey_trl.lan "$tmp/g.lan" "$tmp/g.trl"
gdal -of HFA "$tmp/noise.ppm" "$tmp/p.img" && seed fuzz/seeds/erdas/gdal_plain.img "$tmp/p.img"
gdal -of HFA -co COMPRESSED=YES "$tmp/runs.ppm" "$tmp/r.img" && seed fuzz/seeds/erdas/gdal_coded.img "$tmp/r.img"
gdal -of HFA -co COMPRESSED=YES "$tmp/grey.pgm" "$tmp/n.img" && seed fuzz/seeds/erdas/gdal_coded_noise.img "$tmp/n.img"
gdal -of HFA "$tmp/pal.gif" "$tmp/t.img" && seed fuzz/seeds/erdas/gdal_colour_table.img "$tmp/t.img"
cp "$tmp/r.img" "$tmp/o.img" && gdaladdo -q "$tmp/o.img" 2 && seed fuzz/seeds/erdas/gdal_overviews.img "$tmp/o.img"

gdal -of ERS "$tmp/noise.ppm" "$tmp/c.ers" && seed fuzz/seeds/ermapper/gdal_colour.ers "$tmp/c.ers" "$tmp/c"
gdal -of ERS "$tmp/r.pgm" "$tmp/g.ers" && seed fuzz/seeds/ermapper/gdal_grey.ers "$tmp/g.ers" "$tmp/g"
"$korvos2" -Q -o --m "$tmp/noise.ppm" "$tmp/k.ers" && seed fuzz/seeds/ermapper/korvos2_colour.ers "$tmp/k.ers" "$tmp/k"

"$korvos2" -Q -o --B "$tmp/r.pgm" fuzz/seeds/coreidc/korvos2_grey.idc
"$korvos2" -Q -o --B "$tmp/noise.ppm" fuzz/seeds/coreidc/korvos2_colour.idc
/usr/bin/python3 - fuzz/seeds/coreidc/four_bands.idc <<'PY'
import sys
w, h, bands = 5, 3, 4
data = bytes((i * 13) & 255 for i in range(w * h * bands))
trailer = w.to_bytes(4, 'big') + h.to_bytes(4, 'big') + bands.to_bytes(2, 'big') + (8).to_bytes(2, 'big') + bytes(12) + b'IDC21   '
open(sys.argv[1], 'wb').write(bytes([1]) + data[1:] + trailer)
PY

"$korvos2" -Q -o --p "$tmp/r.pgm" "$tmp/k.ibg" && seed fuzz/seeds/pds/korvos2.ibg "$tmp/k.ibg"
/usr/bin/python3 - fuzz/seeds/pds <<'PY'
import sys
out = sys.argv[1]

def seed(name, first, second=b''):
    open(out + '/' + name, 'wb').write(len(first).to_bytes(2, 'little') + first + second)

def lines(*text):
    return ''.join(t + '\r\n' for t in text).encode()

def rec(b):
    b = b.encode() if isinstance(b, str) else b
    return len(b).to_bytes(2, 'little') + b + (b'\0' if len(b) % 2 else b'')

w, h = 12, 5
image = bytes((x * 7 + y * 31) & 255 for y in range(h) for x in range(w))
label = lines('FILE_TYPE = IMAGE', 'PDS_VERSION_ID = PDS3', 'RECORD_TYPE = FIXED_LENGTH', 'RECORD_BYTES = 12',
              '^IMAGE = 0014', 'OBJECT = IMAGE', ' LINES = 5', ' LINE_SAMPLES = 12', ' SAMPLE_BITS = 8',
              'END_OBJECT = IMAGE', 'END')
seed('attached.img', label.ljust(13 * 12, b' ') + image)
seed('detached.lbl', label.replace(b'0014', b'("IMAGE.DAT", 2)'), bytes(12) + image)
table = lines('FILE_TYPE = IMAGE', 'RECORD_BYTES = 4', '^IMAGE = 0041', 'OBJECT = TABLE', 'TABLE_ROWS = 3',
              'TABLE_COLUMNS = 4', 'END_OBJECT', 'OBJECT = IMAGE', 'LINES = 2', 'LINE_SAMPLES = 4', 'SAMPLE_BITS = 4',
              'END_OBJECT', 'END', '0 0 0 0', '1 255 0 0', '2 0 255 0')
seed('table_4bit.img', table.ljust(40 * 4, b' ') + bytes([0x01, 0x20, 0x12, 0x00]))
bits = lines('SFDU_LABEL', 'RECORD_BYTES = 2', '^IMAGE = 0052', 'OBJECT = IMAGE', 'LINES = 2', 'LINE_SAMPLES = 10',
             'SAMPLE_BITS = 1', 'END_OBJECT', 'END')
seed('one_bit.img', bits.ljust(51 * 2, b' ') + bytes([0xA5, 0xC0, 0x0F, 0x40]))
# First differences: counts 8, 4, 2, 1, 1 at 255, 256, 254, 257, 253 give
# the codes 1, 01, 001, 0001, 0000 (same, -1, +1, -2, +2).
counts = {255: 8, 256: 4, 254: 2, 257: 1, 253: 1}
histogram = b''.join(counts.get(i, 0).to_bytes(4, 'little') for i in range(511))
rows = [bytes([100, 0b10100100, 0b01000010]), bytes([7, 0b11111111])]
coded = (rec('FILE_TYPE = IMAGE') + rec('^ENCODING_HISTOGRAM = 15') + rec('^IMAGE = 16') +
         rec('OBJECT = ENCODING_HISTOGRAM') + rec('ITEMS = 511') + rec('ITEM_TYPE = VAX_INTEGER') +
         rec('ITEM_BITS = 32') + rec('END_OBJECT') + rec('OBJECT = IMAGE') +
         rec('ENCODING_TYPE = HUFFMAN_FIRST_DIFFERENCE') + rec('LINES = 2') + rec('LINE_SAMPLES = 7') +
         rec('END_OBJECT') + rec('END') + rec(histogram) + b''.join(rec(r) for r in rows))
seed('first_difference.img', coded)
plain = (rec('FILE_TYPE = IMAGE') + rec('^IMAGE = 7') + rec('OBJECT = IMAGE') + rec('LINES = 2') +
         rec('LINE_SAMPLES = 3') + rec('END') + rec(bytes([1, 2, 3])) + rec(bytes([4, 5, 6])))
seed('variable.img', plain)
PY
ls -la fuzz/seeds/{erdas,ermapper,coreidc,pds}
