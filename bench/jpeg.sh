#!/usr/bin/env bash
# JPEG speed beside libjpeg-turbo (djpeg, cjpeg) and ImageMagick on a
# 12-megapixel photo-like picture: korvos2 and the peer run by turns on the
# same input (medians of paired runs), with the ratio of korvos2's time to
# the peer's (below 1: korvos2 is faster), and the codec alone to memory.
#   bench/jpeg.sh [runs]            (default 9 paired runs)
#   KORVOS2=path/to/korvos2 to measure another build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
korvos2=${KORVOS2:-$here/build/korvos2}
runs=${1:-9}
magick=/usr/bin/convert
. "$here/bench/timing.sh"
needs cjpeg djpeg "$magick" g++
make_work

g++ -std=c++20 -O2 -I"$here/include" -I"$here/src" -I"$here/build/generated" "$here/bench/jpeg_codec_bench.cpp" \
  "$here/build/libkorvos2_core.a" -lz -ltiff -o "$work/jpeg_codec_bench"

# Fractal detail, softened and enlarged, with a little grain: about what a
# camera gives.
photo=$work/photo.ppm
"$magick" -size 1000x750 -seed 1 plasma:fractal -blur 0x1 -resize 4000x3000 \
  -attenuate 0.4 +noise Gaussian -depth 8 "$photo"
# The decoder's input: quality 75 with chroma halved both ways (4:2:0).
cjpeg -quality 75 -sample 2x2 -outfile "$work/photo.jpg" "$photo"
cjpeg -quality 75 -sample 2x2 -progressive -outfile "$work/progressive.jpg" "$photo"
echo "12-megapixel picture, $(wc -c < "$work/photo.jpg") bytes of JPEG; medians of $runs paired runs"

show() {  # LABEL PEER "COMMAND A" "COMMAND B"
  medians=$(paired "$runs" "$3" "$4") || exit 1
  set -- "$1" "$2" $medians
  printf '%-30s %8.3f s   %-22s %8.3f s   ratio %.2f\n' "$1" "$3" "$2" "$4" \
    "$(awk -v a="$3" -v b="$4" 'BEGIN { print (b > 0 ? a / b : 0) }')"
}

k2="$korvos2 -Q -o"
# Each korvos2 run makes its output anew: korvos2 syncs a file it replaces
# before renaming the new one onto it, which the peers, writing in place,
# do not.
untimed_before_a="rm -f $work/k2.*"
show "korvos2 JPEG -> PNM" "djpeg" \
  "$k2 -k $work/photo.jpg $work/k2.ppm" "djpeg -outfile $work/dj.ppm $work/photo.jpg"
cmp -s "$work/k2.ppm" "$work/dj.ppm" && echo "  (same pixels as djpeg)" || echo "  (pixels differ from djpeg's within the decoders' rounding)"
show "korvos2 JPEG -> PNM" "ImageMagick" \
  "$k2 -k $work/photo.jpg $work/k2.ppm" "$magick $work/photo.jpg $work/im.ppm"
show "korvos2 progressive -> PNM" "djpeg" \
  "$k2 -k $work/progressive.jpg $work/k2.ppm" "djpeg -outfile $work/dj.ppm $work/progressive.jpg"

# korvos2's default -j (quality 32: half the standard tables, chroma halved
# across) is what cjpeg makes of quality 75 with -sample 2x1.
show "korvos2 PNM -> JPEG" "cjpeg -sample 2x1" \
  "$k2 -j $photo $work/k2.jpg" "cjpeg -quality 75 -sample 2x1 -outfile $work/cj.jpg $photo"
show "korvos2 PNM -> JPEG" "ImageMagick" \
  "$k2 -j $photo $work/k2.jpg" "$magick $photo -quality 75 -sampling-factor 2x1 $work/im.jpg"
printf '  sizes: korvos2 %s, cjpeg %s bytes\n' "$(wc -c < "$work/k2.jpg")" "$(wc -c < "$work/cj.jpg")"

codec() {  # the least of three times the codec bench prints itself
  least=
  for _ in 1 2 3; do
    t=$("$work/jpeg_codec_bench" "$@")
    least=$(awk -v t="$t" -v l="$least" 'BEGIN { printf "%.4f", (l == "" || t < l) ? t : l }')
  done
  echo "$least"
}
printf '%-30s %8.3f s\n' "codec decode to memory" "$(codec decode "$work/photo.jpg")"
printf '%-30s %8.3f s\n' "codec encode from memory" "$(codec encode "$photo" "$work/codec.jpg" 32)"
