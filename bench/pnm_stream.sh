#!/bin/sh
# Converts a large PPM to PNM with korvos2 and with netpbm's pnmtopnm, and
# prints the peak memory and the time of each and the ratio of the times.
# A straight conversion streams: its memory stays at a few MB whatever the
# height, which the second, taller image shows.
#
#   bench/pnm_stream.sh [width] [height]     (default 20000 20000)
#   KORVOS2=path/to/korvos2 to measure another build.
set -eu

width=${1:-20000}
height=${2:-20000}
here=$(cd "$(dirname "$0")/.." && pwd)
korvos2=${KORVOS2:-$here/build/korvos2}

. "$here/bench/timing.sh"
needs ppmmake pnmtopnm /usr/bin/time
make_work

# measure LABEL COMMAND...: runs the command, prints its peak memory and time.
measure() {
  label=$1
  shift
  timed '%M %e' "$@"
  set -- $(cat "$work/time")
  printf '%-28s peak %7d KB  %7.2f s\n' "$label" "$1" "$2" >&2
  echo "$2"
}

run_size() {
  w=$1
  h=$2
  ppmmake rgb:40/80/c0 "$w" "$h" > "$work/in.ppm"
  ours=$(measure "korvos2 ${w}x${h}" "$korvos2" -Q -o -k "$work/in.ppm" "$work/out.ppm")
  theirs=$(measure "pnmtopnm ${w}x${h}" sh -c "pnmtopnm '$work/in.ppm' > '$work/ref.ppm'")
  cmp -s "$work/out.ppm" "$work/ref.ppm" || { echo "outputs differ" >&2; exit 1; }
  rm -f "$work/in.ppm" "$work/out.ppm" "$work/ref.ppm"
  awk -v a="$ours" -v b="$theirs" 'BEGIN {
    if (b > 0) printf "time ratio korvos2 / pnmtopnm: %.2f\n", a / b;
    else print "time ratio: pnmtopnm took no measurable time" }'
}

run_size "$width" "$height"
run_size "$width" $((height / 4))
