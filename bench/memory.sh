#!/usr/bin/env bash
# Peak memory of korvos2 on a 16000 x 16000 picture (768 MB of pixels):
# JPEG -> PNM and PPM -> PNG stream a band at a time, so the peak stays
# flat, under 10 MB (the resident set /usr/bin/time reports), whatever the
# image size.  The picture is a 4000 x 3000 photo-like image tiled.
#   bench/memory.sh [side]          (default 16000)
#   KORVOS2=path/to/korvos2 to measure another build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
korvos2=${KORVOS2:-$here/build/korvos2}
side=${1:-16000}
limit_kb=10240
magick=/usr/bin/convert
. "$here/bench/timing.sh"
needs cjpeg python3 "$magick" /usr/bin/time
make_work

"$magick" -size 1000x750 -seed 1 plasma:fractal -blur 0x1 -resize 4000x3000 \
  -attenuate 0.4 +noise Gaussian -depth 8 "$work/tile.ppm"
python3 - "$work/tile.ppm" "$work/big.ppm" "$side" <<'EOF'
import sys
tile, out, side = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(tile, "rb").read()
header_end = 0
for _ in range(4):  # "P6", width, height, maxval
    while data[header_end] in b" \t\r\n": header_end += 1
    while data[header_end] not in b" \t\r\n": header_end += 1
width, height = map(int, data[2:header_end].split()[:2])
pixels = data[header_end + 1:]
rows = [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]
with open(out, "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (side, side))
    for y in range(side):
        row = rows[y % height] * (side // width + 1)
        f.write(row[:side * 3])
EOF
cjpeg -quality 75 -sample 2x2 -outfile "$work/big.jpg" "$work/big.ppm"
echo "${side}x${side} picture, $(wc -c < "$work/big.jpg") bytes of JPEG"

check() {  # LABEL COMMAND...
  label=$1
  shift
  kb=$(peak_kb "$@")
  verdict=$([ "$kb" -lt "$limit_kb" ] && echo "under" || echo "OVER")
  printf '%-24s peak %6d KB (%s %d KB)\n' "$label" "$kb" "$verdict" "$limit_kb"
  [ "$kb" -lt "$limit_kb" ]
}
status=0
check "korvos2 JPEG -> PNM" "$korvos2" -Q -o -k "$work/big.jpg" "$work/out.ppm" || status=1
rm -f "$work/out.ppm"
check "korvos2 PPM -> PNG" "$korvos2" -Q -o ---n "$work/big.ppm" "$work/out.png" || status=1
check "djpeg (for scale)" djpeg -outfile "$work/out.ppm" "$work/big.jpg" ||:
exit $status
