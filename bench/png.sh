#!/bin/sh
# PNG writing (PPM -> PNG) and reading (PNG -> PPM) of a 24-megapixel
# photo-like image with korvos2, with netpbm's pnmtopng / pngtopnm and with
# ImageMagick, printing each time and file size and the ratios of korvos2's
# time to theirs.  Two images: a scaled photograph with mild noise, and the
# same with heavy noise (hard to compress).  korvos2 writes with its default
# filter (Paeth); outputs are checked against each other.
#
#   bench/png.sh [width] [height]     (default 6000 4000)
#   KORVOS2=path/to/korvos2 to measure another build.
set -eu

width=${1:-6000}
height=${2:-4000}
here=$(cd "$(dirname "$0")/.." && pwd)
korvos2=${KORVOS2:-$here/build/korvos2}
magick=/usr/bin/convert

. "$here/bench/timing.sh"
needs pnmtopng pngtopnm "$magick" /usr/bin/time
make_work

# measure LABEL COMMAND...: runs the command, prints its time, echoes it.
measure() {
  label=$1
  shift
  timed '%e' "$@"
  printf '  %-30s %7.2f s\n' "$label" "$(cat "$work/time")" >&2
  cat "$work/time"
}

size_of() { wc -c < "$1" | tr -d ' '; }

ratio() { awk -v a="$2" -v b="$3" -v what="$1" 'BEGIN {
  if (b > 0) printf "  %-30s %7.2f\n", what, a / b; else printf "  %-30s (no measurable time)\n", what }'; }

run_image() {
  name=$1
  noise=$2
  ppm="$work/$name.ppm"
  "$magick" rose: -filter Triangle -resize "${width}x${height}!" -attenuate "$noise" +noise Gaussian "$ppm"
  echo "$name: ${width}x${height}, noise $noise" >&2

  echo " PPM -> PNG" >&2
  ours=$(measure "korvos2 ---n" "$korvos2" -Q -o ---n "$ppm" "$work/ours.png")
  netpbm=$(measure "pnmtopng" sh -c "pnmtopng '$ppm' > '$work/netpbm.png'")
  im=$(measure "ImageMagick convert" "$magick" "$ppm" "$work/im.png")
  pngtopnm "$work/ours.png" | cmp -s - "$ppm" || { echo "korvos2's PNG does not read back" >&2; exit 1; }
  printf '  sizes: korvos2 %s, pnmtopng %s, ImageMagick %s bytes\n' \
    "$(size_of "$work/ours.png")" "$(size_of "$work/netpbm.png")" "$(size_of "$work/im.png")" >&2
  ratio "time korvos2 / pnmtopng" "$ours" "$netpbm"
  ratio "time korvos2 / ImageMagick" "$ours" "$im"
  ratio "size korvos2 / pnmtopng" "$(size_of "$work/ours.png")" "$(size_of "$work/netpbm.png")"

  echo " PNG (from pnmtopng) -> PPM" >&2
  ours=$(measure "korvos2 -k" "$korvos2" -Q -o -k "$work/netpbm.png" "$work/ours.ppm")
  netpbm=$(measure "pngtopnm" sh -c "pngtopnm '$work/netpbm.png' > '$work/netpbm.ppm'")
  im=$(measure "ImageMagick convert" "$magick" "$work/netpbm.png" "$work/im.ppm")
  cmp -s "$work/ours.ppm" "$work/netpbm.ppm" || { echo "korvos2 and pngtopnm read differently" >&2; exit 1; }
  ratio "time korvos2 / pngtopnm" "$ours" "$netpbm"
  ratio "time korvos2 / ImageMagick" "$ours" "$im"
  rm -f "$work"/*.png "$work"/*.ppm
}

run_image photo 0.1
run_image noisy 0.4
