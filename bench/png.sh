#!/bin/sh
# PNG writing (PPM -> PNG) and reading (PNG -> PPM) of a 12-megapixel
# photo-like image with korvos2, with netpbm's pnmtopng / pngtopnm and with
# ImageMagick, printing each time and file size and the ratios of korvos2's
# time to theirs (medians of paired runs: korvos2 and the peer by turns on
# the same input).  Two images: a scaled photograph with mild noise, and the
# same with heavy noise (hard to compress).  korvos2 writes with its default
# filter (Paeth); its files must pass pngcheck, and outputs are checked
# against each other.
#
#   bench/png.sh [width] [height] [runs]     (default 4000 3000 3)
#   KORVOS2=path/to/korvos2 to measure another build.
set -eu

width=${1:-4000}
height=${2:-3000}
runs=${3:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
korvos2=${KORVOS2:-$here/build/korvos2}
magick=/usr/bin/convert

. "$here/bench/timing.sh"
needs pnmtopng pngtopnm pngcheck "$magick" /usr/bin/time
make_work

# pair LABEL-A LABEL-B "COMMAND A" "COMMAND B": paired medians, printed;
# sets $ours and $theirs.
pair() {
  medians=$(paired "$runs" "$3" "$4") || exit 1
  set -- "$1" "$2" $medians
  printf '  %-30s %7.2f s    %-22s %7.2f s\n' "$1" "$3" "$2" "$4" >&2
  ours=$3
  theirs=$4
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
  k2="$korvos2 -Q -o"
  pair "korvos2 ---n" "pnmtopng" "$k2 ---n $ppm $work/ours.png" "pnmtopng $ppm > $work/netpbm.png"
  ratio "time korvos2 / pnmtopng" "$ours" "$theirs"
  pair "korvos2 ---n" "ImageMagick convert" "$k2 ---n $ppm $work/ours.png" "$magick $ppm $work/im.png"
  ratio "time korvos2 / ImageMagick" "$ours" "$theirs"
  pngcheck -q "$work/ours.png" >&2 || { echo "korvos2's PNG fails pngcheck" >&2; exit 1; }
  pngtopnm "$work/ours.png" | cmp -s - "$ppm" || { echo "korvos2's PNG does not read back" >&2; exit 1; }
  printf '  sizes: korvos2 %s, pnmtopng %s, ImageMagick %s bytes\n' \
    "$(size_of "$work/ours.png")" "$(size_of "$work/netpbm.png")" "$(size_of "$work/im.png")" >&2
  ratio "size korvos2 / pnmtopng" "$(size_of "$work/ours.png")" "$(size_of "$work/netpbm.png")"

  echo " PNG (from pnmtopng) -> PPM" >&2
  pair "korvos2 -k" "pngtopnm" "$k2 -k $work/netpbm.png $work/ours.ppm" "pngtopnm $work/netpbm.png > $work/netpbm.ppm"
  ratio "time korvos2 / pngtopnm" "$ours" "$theirs"
  cmp -s "$work/ours.ppm" "$work/netpbm.ppm" || { echo "korvos2 and pngtopnm read differently" >&2; exit 1; }
  pair "korvos2 -k" "ImageMagick convert" "$k2 -k $work/netpbm.png $work/ours.ppm" "$magick $work/netpbm.png $work/im.ppm"
  ratio "time korvos2 / ImageMagick" "$ours" "$theirs"
  rm -f "$work"/*.png "$work"/*.ppm
}

run_image photo 0.1
run_image noisy 0.4
