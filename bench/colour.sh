#!/bin/sh
# Reduces a 12-megapixel photo to 256 colours with Floyd-Steinberg dithering
# with korvos2, with netpbm's pnmquant and with ImageMagick's -colors 256,
# and prints each time, the PSNR of each result and the ratio of the times.
# korvos2 runs single-threaded; ImageMagick runs with its default threads
# and again limited to one.
#
#   bench/colour.sh [width] [height]     (default 4000 3000)
#   KORVOS2=path/to/korvos2 to measure another build.
set -eu

width=${1:-4000}
height=${2:-3000}
here=$(cd "$(dirname "$0")/.." && pwd)
korvos2=${KORVOS2:-$here/build/korvos2}
convert=/usr/bin/convert

. "$here/bench/timing.sh"
needs pnmquant pnmpsnr "$convert" /usr/bin/time
make_work

# measure LABEL OUTPUT COMMAND...: runs the command, prints its time and the
# PSNR of OUTPUT against the source; echoes the time.
measure() {
  label=$1
  output=$2
  shift 2
  timed '%e' "$@"
  seconds=$(cat "$work/time")
  psnr=$(pnmpsnr -rgb "$work/photo.ppm" "$output" 2>&1 | grep -o '[0-9.]* dB' | tr '\n' ' ')
  printf '%-32s %7.2f s   PSNR r g b: %s\n' "$label" "$seconds" "$psnr" >&2
  echo "$seconds"
}

# A photograph scaled up: smooth shading, a few hundred thousand colours.
"$convert" rose: -resize "${width}x${height}!" -depth 8 "$work/photo.ppm"
echo "${width} x ${height} photo to 256 colours, Floyd-Steinberg" >&2

ours=$(measure "korvos2 -c 256 -d1" "$work/k.pnm" \
  "$korvos2" -Q -o -k -c 256 -d1 "$work/photo.ppm" "$work/k.pnm")
netpbm=$(measure "pnmquant -floyd 256" "$work/n.ppm" \
  sh -c "pnmquant -floyd 256 '$work/photo.ppm' > '$work/n.ppm'")
magick=$(measure "convert -colors 256" "$work/m.ppm" \
  "$convert" "$work/photo.ppm" -dither FloydSteinberg -colors 256 "$work/m.ppm")
magick1=$(measure "convert -colors 256 (1 thread)" "$work/m1.ppm" \
  env MAGICK_THREAD_LIMIT=1 "$convert" "$work/photo.ppm" -dither FloydSteinberg -colors 256 "$work/m1.ppm")

awk -v k="$ours" -v n="$netpbm" -v m="$magick" -v m1="$magick1" 'BEGIN {
  printf "pnmquant / korvos2:            %.1f\n", n / k
  printf "ImageMagick / korvos2:         %.1f\n", m / k
  printf "ImageMagick 1 thread / korvos2: %.1f\n", m1 / k
}'
