#!/bin/sh
# Erdas IMAGINE reading: a 6000 x 6000 three-band file written by GDAL with
# COMPRESSED=YES (run-length coded 64 x 64 blocks) converted to PNM by
# korvos2 and by gdal_translate -of PNM, by turns on the same input; prints
# the median times and korvos2's time over GDAL's (goal: not above 1), for
# a posterized picture (long runs) and a noisy one (blocks mostly stored).
# Both outputs must give the source back.
#
#   bench/erdas.sh [side] [runs]     (default 6000 3)
#   KORVOS2=path/to/korvos2 to measure another build.
set -eu

side=${1:-6000}
runs=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
korvos2=${KORVOS2:-$here/build/korvos2}
magick=/usr/bin/convert

. "$here/bench/timing.sh"
needs gdal_translate "$magick" cmp
make_work

# run_image NAME CONVERT-OPTIONS: one picture made from ImageMagick's rose.
run_image() {
  "$magick" rose: -filter Triangle -resize "${side}x${side}!" $2 "$work/in.ppm"
  gdal_translate -q -of HFA -co COMPRESSED=YES "$work/in.ppm" "$work/in.img"
  echo "$1: IMAGINE ${side}x${side}, 3 bands, COMPRESSED=YES, $(wc -c < "$work/in.img" | tr -d ' ') bytes" >&2
  medians=$(paired "$runs" "$korvos2 -Q -o -k $work/in.img $work/ours.ppm" \
                           "gdal_translate -q -of PNM $work/in.img $work/gdal.ppm") || exit 1
  set -- $medians
  printf '  %-30s %7.2f s    %-22s %7.2f s\n' "korvos2 -k" "$1" "gdal_translate -of PNM" "$2" >&2
  cmp -s "$work/ours.ppm" "$work/in.ppm" || { echo "korvos2 does not read the source back" >&2; exit 1; }
  cmp -s "$work/gdal.ppm" "$work/in.ppm" || { echo "GDAL does not read the source back" >&2; exit 1; }
  ratio "$1" "$2" "gdal_translate"
  rm -f "$work"/*.ppm "$work"/*.img "$work"/*.xml
}

# Flat areas: every block coded, nearly all with long runs of 8-bit values.
run_image posterized "-posterize 12"
# Noise: GDAL stores most blocks as they are, some coded with 16-bit values.
run_image noisy "-attenuate 0.2 +noise Gaussian"
