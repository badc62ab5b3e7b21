#!/usr/bin/env bash
# JPEG speed beside libjpeg-turbo (djpeg, cjpeg) and ImageMagick on a
# 24-megapixel picture: the codec alone and korvos2 end to end, best of
# three runs each, with the ratio to the peer tool (below 1: we are faster).
#   bench/jpeg.sh [work folder]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=${1:-$(mktemp -d /tmp/korvos2-bench-XXXXXX)}
mkdir -p "$work"
convert=/usr/bin/convert
for tool in cjpeg djpeg "$convert"; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

./tools/build.sh >/dev/null
g++ -std=c++20 -O2 -Iinclude -Isrc bench/jpeg_codec_bench.cpp build/libkorvos2_core.a \
  -lz -ltiff -o "$work/jpeg_codec_bench"

photo=$work/photo.ppm
if [ ! -f "$photo" ]; then
  # Fractal detail, enlarged, with a little grain: about what a camera gives.
  "$convert" -size 1500x1000 -seed 1 plasma:fractal -resize 6000x4000 \
    -attenuate 0.4 +noise Gaussian -depth 8 "$photo"
fi
cjpeg -quality 85 -outfile "$work/photo.jpg" "$photo"

seconds() {  # best of three wall-clock times of a command
  local best=
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(awk -v a="$start" -v b="$end" -v best="$best" \
      'BEGIN { t = b - a; if (best == "" || t < best) best = t; printf "%.3f", best }')
  done
  echo "$best"
}

codec_seconds() {  # best of three times the codec bench prints itself
  local best=
  for _ in 1 2 3; do
    local t
    t=$("$work/jpeg_codec_bench" "$@")
    best=$(awk -v t="$t" -v best="$best" 'BEGIN { if (best == "" || t < best) best = t; printf "%.3f", best }')
  done
  echo "$best"
}

report() {  # label, ours, theirs, peer
  awk -v l="$1" -v a="$2" -v b="$3" -v p="$4" \
    'BEGIN { printf "%-34s %7.3f s  %-22s %7.3f s  ratio %.2f\n", l, a, p, b, a / b }'
}

k2=$root/build/korvos2
jpg=$work/photo.jpg
echo "24-megapixel picture, $(stat -c %s "$jpg") bytes of JPEG"

report "decode (codec, to memory)" "$(codec_seconds decode "$jpg")" \
  "$(seconds djpeg -outfile /dev/null "$jpg")" "djpeg to /dev/null"
report "encode (codec, from memory)" "$(codec_seconds encode "$photo" "$work/ours.jpg" 32)" \
  "$(seconds cjpeg -quality 75 -sample 2x1 -outfile /dev/null "$photo")" "cjpeg -quality 75"

ours=$(seconds "$k2" -Q -o -k "$jpg" "$work/out.ppm")
report "korvos2 JPEG -> PNM" "$ours" "$(seconds djpeg -outfile "$work/dj.ppm" "$jpg")" "djpeg"
report "korvos2 JPEG -> PNM" "$ours" "$(seconds "$convert" "$jpg" "$work/im.ppm")" "ImageMagick"

ours=$(seconds "$k2" -Q -o -j "$photo" "$work/k2.jpg")
report "korvos2 PNM -> JPEG" "$ours" "$(seconds cjpeg -quality 75 -sample 2x1 -outfile "$work/cj.jpg" "$photo")" "cjpeg"
report "korvos2 PNM -> JPEG" "$ours" "$(seconds "$convert" "$photo" -quality 75 "$work/im.jpg")" "ImageMagick"

cjpeg -progressive -quality 85 -outfile "$work/progressive.jpg" "$photo"
report "decode progressive (codec)" "$(codec_seconds decode "$work/progressive.jpg")" \
  "$(seconds djpeg -outfile /dev/null "$work/progressive.jpg")" "djpeg to /dev/null"
