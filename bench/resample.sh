#!/bin/sh
# Reduces a 4000 x 3000 photo-like image to 1000 x 750 with the three-lobe
# windowed sinc (-Xd -Yd), beside ImageMagick's Lanczos on one thread and
# vips resize (lanczos3), and prints the times and their ratios.  Each tool
# reads and writes PPM, so the times include the same file work.
#
#   bench/resample.sh [runs]        (default 3; the best time of the runs counts)
#   KORVOS2=path/to/korvos2 to measure another build.
set -eu

runs=${1:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
korvos2=${KORVOS2:-$here/build/korvos2}
magick=/usr/bin/convert-im6.q16
[ -x "$magick" ] || magick=/usr/bin/convert

for tool in "$magick" /usr/bin/time; do
  [ -x "$tool" ] || { echo "needs $tool" >&2; exit 2; }
done
command -v vips >/dev/null 2>&1 || { echo "needs vips (apt-get install libvips-tools)" >&2; exit 2; }
[ -x "$korvos2" ] || { echo "no korvos2 at $korvos2 (build first)" >&2; exit 2; }

. "$here/bench/timing.sh"
make_work

"$magick" -seed 1 -size 4000x3000 plasma:fractal -depth 8 "$work/in.ppm"

# best LABEL COMMAND...: the best wall time of $runs runs, in seconds.
best() {
  label=$1
  shift
  top=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    timed '%e' "$@"
    t=$(cat "$work/time")
    top=$(awk -v a="$t" -v b="$top" 'BEGIN { print (b == "" || a < b) ? a : b }')
    i=$((i + 1))
  done
  printf '%-34s %6.2f s\n' "$label" "$top" >&2
  echo "$top"
}

ours=$(best "korvos2 -Xd1000 -Yd750" "$korvos2" -Q -o -k -Xd1000 -Yd750 "$work/in.ppm" "$work/k.ppm")
im=$(best "ImageMagick Lanczos, 1 thread" "$magick" -limit thread 1 "$work/in.ppm" \
  -filter Lanczos -resize '1000x750!' "$work/m.ppm")
vips=$(best "vips resize 0.25" vips resize "$work/in.ppm" "$work/v.ppm" 0.25)
vips1=$(best "vips resize 0.25, 1 thread" env VIPS_CONCURRENCY=1 vips resize "$work/in.ppm" "$work/v1.ppm" 0.25)

awk -v k="$ours" -v m="$im" -v v="$vips" -v v1="$vips1" 'BEGIN {
  if (k <= 0) { print "korvos2 took no measurable time"; exit }
  printf "ratio ImageMagick / korvos2: %.2f (above 1: korvos2 is faster)\n", m / k
  printf "ratio korvos2 / vips:        %.2f (goal: at most 2)\n", k / v
  printf "ratio korvos2 / vips 1 thread: %.2f\n", k / v1
}'
