#!/bin/sh
# Decodes a 300-dpi A4 page (2480 x 3508) of text coded as Group 4, with our
# fax decoder (bench/fax_bench.cpp: libtiff reads the strips, we decode and
# write the rows) beside `tiffcp -c none` (libtiff decodes and writes an
# uncompressed TIFF), and prints the times and their ratio.  The decoding
# alone is also timed in one process, ours beside libtiff's decoder, since
# on a page this small process start-up weighs as much as the decoding.
#
#   bench/fax.sh [runs]        (default 5; the best time of the runs counts)
set -eu

runs=${1:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-bench
for tool in tiffcp pbmtext pnmscale pgmtopbm pnmpad pamcut pnmtotiff bc; do
  command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool" >&2; exit 2; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVOS2_TESTS=OFF -DKORVOS2_BENCH=ON >/dev/null
fi
cmake --build "$build" --target fax_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/korvos2-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# A page of text: 60 lines, scaled to 300 dpi and padded to A4.
i=1
while [ $i -le 60 ]; do
  echo "Line $i: The quick brown fox jumps over the lazy dog, 0123456789 times."
  i=$((i + 1))
done > "$work/page.txt"
pbmtext -builtin fixed < "$work/page.txt" | pnmscale -xsize 2300 2>/dev/null | pgmtopbm -threshold | pnmpad -white -left 90 -top 120 \
  -right 200 -bottom 400 | pamcut -width 2480 -height 3508 > "$work/page.pbm"
pnmtotiff -miniswhite "$work/page.pbm" > "$work/plain.tif"
tiffcp -c g4 "$work/plain.tif" "$work/page.tif"

# best COMMAND...: the best wall time of $runs runs, in seconds.
best() {
  b=""
  r=0
  while [ $r -lt "$runs" ]; do
    s=$(date +%s.%N)
    "$@" >/dev/null
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    r=$((r + 1))
  done
  echo "$b"
}

ours=$(best "$build/fax_bench" "$work/page.tif" "$work/ours.raw")
theirs=$(best tiffcp -c none "$work/page.tif" "$work/theirs.tif")
inner=$("$build/fax_bench" "$work/page.tif" "" 50)
library=$("$build/fax_bench" --libtiff "$work/page.tif" 50)
printf 'Group 4 page, %s bytes\n' "$(wc -c < "$work/page.tif")"
printf 'whole run:      ours (fax_bench) %.4f s   tiffcp -c none %.4f s   ratio %.2f\n' \
  "$ours" "$theirs" "$(echo "$theirs / $ours" | bc -l)"
printf 'decoding alone: ours %.4f s   libtiff %.4f s   ratio %.2f\n' \
  "$inner" "$library" "$(echo "$library / $inner" | bc -l)"
