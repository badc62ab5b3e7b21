#!/usr/bin/env bash
# Hashes of what the JPEG codec puts out, so that a faster codec can be
# shown to give the same bytes: the pixels korvos2 decodes from JPEG files
# (the fuzz seeds and files cjpeg makes of generated images in every
# sampling, several qualities, progressive, restart intervals, odd sizes)
# and the JPEG bytes korvos2 writes of the same images (qualities, the
# optimum coder, four scans, samplings given on standard input, grey and
# palette input, JPEG in TIFF).  One "name sha256" line per case.
#
#   bench/jpeg_hashes.sh > now.txt               hashes of build/korvos2
#   bench/jpeg_hashes.sh --check [FILE]          compare with FILE (default
#                                                bench/jpeg_hashes.txt)
#   KORVOS2=path/to/korvos2 to hash another build.
# The generated images are the same on every machine; the cjpeg-made files
# depend on the libjpeg-turbo version, which the first line records.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
korvos2=${KORVOS2:-$here/build/korvos2}
. "$here/bench/timing.sh"
needs cjpeg python3 sha256sum
make_work

check=
if [ "${1:-}" = --check ]; then check=${2:-$here/bench/jpeg_hashes.txt}; fi

# image NAME WIDTH HEIGHT CHANNELS: a picture with smooth gradients, edges
# and noise from a fixed-seed generator, as binary PPM or PGM.
image() {
  python3 - "$work/$1" "$2" "$3" "$4" <<'EOF'
import math, sys
path, w, h, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
seed = 12345
out = bytearray()
for y in range(h):
    for x in range(w):
        for c in range(n):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (seed >> 16) % 41 - 20
            v = 128 + 90 * math.sin(x / (7.0 + 5 * c) + y / 11.0) + (60 if (x // 13 + y // 9) % 3 == c else 0)
            out.append(max(0, min(255, int(v) + noise)))
with open(path, "wb") as f:
    f.write(b"P%d\n%d %d\n255\n" % (6 if n == 3 else 5, w, h) + bytes(out))
EOF
}

sizes="1x1 7x7 17x17 1x17 17x1 4099x7 9x300 640x480 333x97"
for size in $sizes; do
  image "c$size.ppm" "${size%x*}" "${size#*x}" 3
  image "g$size.pgm" "${size%x*}" "${size#*x}" 1
  "$korvos2" -Q -o -g -c 64 "$work/c$size.ppm" "$work/c$size.gif" >/dev/null 2>&1
done

hash() { sha256sum "$1" | cut -d' ' -f1; }

{
  echo "# $(cjpeg -version 2>&1 | head -1)"
  # Decoding: korvos2 -k of each file, and with the AC prediction (-q).
  decode() {  # NAME FILE
    "$korvos2" -Q -o -k "$2" "$work/out.pnm" >/dev/null 2>&1 || { echo "decode $1 failed"; return; }
    echo "decode $1 $(hash "$work/out.pnm")"
    "$korvos2" -Q -o -q -k "$2" "$work/out.pnm" >/dev/null 2>&1 || { echo "decode -q $1 failed"; return; }
    echo "decode-q $1 $(hash "$work/out.pnm")"
  }
  for seed in "$here"/fuzz/seeds/jpeg/*.jpg; do decode "seed/$(basename "$seed")" "$seed"; done
  for size in $sizes; do
    for options in "-sample 1x1" "-sample 2x1" "-sample 2x2" "-sample 1x2" "-sample 4x1" \
        "-sample 4x2 -quality 95" "-quality 50" "-quality 100" "-progressive" \
        "-progressive -sample 1x1 -restart 1" "-restart 1" "-restart 3B -sample 2x2" \
        "-optimize -quality 90" "-grayscale" "-rgb"; do
      cjpeg $options -outfile "$work/in.jpg" "$work/c$size.ppm"
      decode "c$size/${options// /}" "$work/in.jpg"
    done
    for options in "-quality 75" "-progressive -restart 2"; do
      cjpeg $options -outfile "$work/in.jpg" "$work/g$size.pgm"
      decode "g$size/${options// /}" "$work/in.jpg"
    done
  done

  # Encoding: the bytes korvos2 writes.
  encode() {  # NAME "OPTIONS" INPUT [STDIN]
    local out=$work/out.jpg
    case $2 in -t*) out=$work/out.tif ;; esac
    "$korvos2" -Q -o $2 "$3" "$out" <<<"${4:-}" >/dev/null 2>&1 || { echo "encode $1 failed"; return; }
    echo "encode $1 $(hash "$out")"
  }
  quantisers=$(seq 1 128 | awk '{ printf "%d ", ($1 * 37) % 90 + 1 }')
  for size in $sizes; do
    for option in -j "-j 8" "-j 64" "-j 200" -jh "-jh 16" "-j 32 4" -t9; do
      encode "c$size/${option// /}" "$option" "$work/c$size.ppm"
    done
    for sampling in "1 1 1 1" "2 2 2 2" "1 2 1 2" "4 1 4 1" "2 1 1 1" "4 4 2 2"; do
      encode "c$size/${sampling// /}" "-j 0" "$work/c$size.ppm" "$sampling $quantisers"
    done
    encode "c$size/palette" -j "$work/c$size.gif"
    for option in -j -jh "-j 32 4" -t9; do encode "g$size/${option// /}" "$option" "$work/g$size.pgm"; done
  done
} > "$work/hashes.txt"

if [ -z "$check" ]; then
  cat "$work/hashes.txt"
elif diff "$check" "$work/hashes.txt" >&2; then
  echo "jpeg hashes: all $(grep -vc '^#' "$work/hashes.txt") cases as in $check" >&2
else
  echo "jpeg hashes differ from $check" >&2
  exit 1
fi
