#!/usr/bin/env bash
# Regenerates the seeds of fuzz_photocd: the start of an ImageMagick file
# that holds its Base/16 picture (read whole, -Z 1), and two inputs of the
# harness's residual mode (tables, fine bytes and a few residual rows of
# each area, laid over the fixed Base file's residual sectors).
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/seeds/photocd
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/convert -size 768x512 xc:'rgb(128,110,140)' -seed 5 -attenuate 0.6 +noise Random -blur 0x3 \
  "PCD:$tmp/x.pcd"
# The identification, header and Base/16 picture, and a last byte choosing -Z 1.
{ head -c 45056 "$tmp/x.pcd"; printf '\000'; } > "$out/magick_base16.pcd"
/usr/bin/python3 - "$out" <<'PY'
import sys

class Bits:
    def __init__(self): self.data, self.used = bytearray(), 0
    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            if self.used % 8 == 0: self.data.append(0)
            if (value >> i) & 1: self.data[-1] |= 0x80 >> (self.used % 8)
            self.used += 1

def table(codes):  # (length, code bits, key)
    out = bytearray([len(codes) - 1])
    for length, bits, key in codes:
        out += bytes([length - 1]) + (bits << (16 - length)).to_bytes(2, 'big') + bytes([key & 0xFF])
    return out

codes = [(1, 1, 0), (2, 1, 5)]
def rows(count, samples, lead=0):
    b = Bits()
    b.put(0, lead)
    for row in range(count):
        b.put(0x7FFFFF, 23); b.put(0, 1); b.put(0x8000 | row, 16)
        for n in range(samples):
            length, bits, _ = codes[1 if (row + n) % 7 == 0 else 0]
            b.put(bits, length)
    return b.data

area = bytearray(40000)
def place(at, data): area[at:at + len(data)] = data
place(0, table(codes))                                  # 4Base table
place(2048, rows(8, 1536))                              # 4Base rows
place(20482, (16).to_bytes(2, 'big'))                   # T: chroma from sector S + 16
place(24576, table(codes) * 3 + b'\0' + bytes([3, 254, 16, 240, 0, 1]))  # 16Base tables and fine bytes
place(28672, rows(2, 3072))                             # 16Base luma rows
place(32768, rows(4, 1536, lead=3))                     # C1 and C2 rows after 3 bits
end = max(i for i, v in enumerate(area) if v) + 1
for name, options in (("overlay_16base.pcd", 1), ("overlay_4base_grey.pcd", 2)):
    open(sys.argv[1] + "/" + name, "wb").write(bytes([options]) + area[:end])
PY
