#!/usr/bin/env bash
# Regenerates the seeds of fuzz_utah (files of pnmtorle and korvos2),
# fuzz_pictor, fuzz_lumena and fuzz_cubicomp (korvos2's writers and a few
# hand-made files).  A Cubicomp seed is its four channel files, each padded
# to the same length, one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
k=build/korvos2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p fuzz/seeds/utah fuzz/seeds/pictor fuzz/seeds/lumena fuzz/seeds/cubicomp
for c in 1 2 3; do pgmnoise -randomseed=$c -maxval=3 11 6 | pamdepth 255 > "$tmp/$c.pgm"; done
rgb3toppm "$tmp/1.pgm" "$tmp/2.pgm" "$tmp/3.pgm" > "$tmp/rgb.ppm"
ppmtopgm "$tmp/rgb.ppm" > "$tmp/grey.pgm"
pgmnoise -randomseed=4 11 6 > "$tmp/alpha.pgm"
pamstack -tupletype=RGB_ALPHA "$tmp/rgb.ppm" "$tmp/alpha.pgm" 2>/dev/null | pamtopng > "$tmp/rgba.png"

u=fuzz/seeds/utah
pnmtorle "$tmp/rgb.ppm" > $u/pnmtorle_rgb.rle
pnmtorle "$tmp/grey.pgm" > $u/pnmtorle_grey.rle
pnmtorle -alpha "$tmp/rgb.ppm" > $u/pnmtorle_alpha.rle
$k -Q -o -c 6 --u "$tmp/rgb.ppm" $u/korvos2_colour_map.rle
$k -Q -o --u "$tmp/grey.pgm" $u/korvos2_grey_map.rle
$k -Q -o -I --u "$tmp/rgba.png" $u/korvos2_alpha.rle
# 2 x 10: skip-lines 5, then the end of the image; and a long run.
printf '\x52\xcc\0\0\0\0\x02\0\x0a\0\x00\x01\x08\x00\x08\x07\x01\x05\x07\x00' > $u/skip_lines.rle
printf '\x52\xcc\0\0\0\0\x2c\x01\x01\0\x08\x01\x08\x00\x08\x00\x0e\0image_gamma=2\0\x02\x00\x46\x00\x2b\x01\x09\x00\x07\x00' > $u/long_run_gamma.rle

p=fuzz/seeds/pictor
for type in 18 118 218 4 6 16 11 21; do
  $k -Q -o -c 16 -A $type "$tmp/rgb.ppm" $p/korvos2_$type.pic 2>/dev/null || $k -Q -o -c 2 -A $type "$tmp/rgb.ppm" $p/korvos2_$type.pic
done
# 4 x 2, one block with a 16-bit run length and a run across the rows.
printf '\x34\x12\x04\0\x02\0\0\0\0\0\x08\xff\x53\x00\x00\x00\x00\x01\x00\x0e\x00\x08\x00\xee\x09\xee\x00\x02\x00\x07\xee\x05\x01' > $p/runs.pic

l=fuzz/seeds/lumena
$k -Q -o --L "$tmp/rgb.ppm" $l/korvos2_32.cel
$k -Q -o -15 --L "$tmp/rgb.ppm" $l/korvos2_16.cel
$k -Q -o -I --L "$tmp/rgba.png" $l/korvos2_alpha.cel

cubicomp_seed() {  # name, then the options
  local name=$1
  shift
  $k -Q -o "$@" --P "$tmp/set.r8"
  [ -f "$tmp/set.a8" ] || cp "$tmp/set.r8" "$tmp/set.a8"
  local longest
  longest=$(stat -c %s "$tmp"/set.?8 | sort -n | tail -1)
  : > fuzz/seeds/cubicomp/$name
  for c in r g b a; do
    cp "$tmp/set.${c}8" "$tmp/part"
    truncate -s "$longest" "$tmp/part"
    cat "$tmp/part" >> fuzz/seeds/cubicomp/$name
  done
  rm -f "$tmp"/set.?8
}
cubicomp_seed korvos2_rgb "$tmp/rgb.ppm"
cubicomp_seed korvos2_alpha -I "$tmp/rgba.png"
cubicomp_seed korvos2_runs "$tmp/grey.pgm"
