#!/usr/bin/env bash
# Regenerates the seeds of fuzz_calcomp: Ghostscript's ccr device (STX
# files of three planes: flat colours and a drawing of several inks) and
# korvos2's own plots in every layout, row encoding and word width, of a
# small colour image and a bitmap.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/seeds/calcomp
mkdir -p $out
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for colour in "1 0 1" "0 0 0"; do
  echo "$colour setrgbcolor clippath fill showpage" > "$tmp/fill.ps"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ccr -r10 -sPAPERSIZE=a4 -sOutputFile="$out/gs_fill_${colour// /}.crf" \
    "$tmp/fill.ps"
done
# The device inks only the lower right of an A4 page at 10 dpi.
cat > "$tmp/drawing.ps" <<'PS'
%!PS
1 0 0 setrgbcolor 450 10 60 100 rectfill
0 0 1 setrgbcolor 490 60 80 120 rectfill
0 1 0 setrgbcolor 445 200 140 40 rectfill
0 setgray 460 5 moveto 580 300 lineto 20 setlinewidth stroke
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ccr -r10 -sPAPERSIZE=a4 -sOutputFile="$out/gs_drawing.crf" "$tmp/drawing.ps"
ppmpat -randomseed=5 -madras 21 9 > "$tmp/madras.ppm"
# Every ink and none, black among them.
printf 'P3 8 2 255\n255 0 0 0 255 0 0 0 255 0 255 255 255 0 255 255 255 0 0 0 0 255 255 255\n' > "$tmp/bars.ppm"
printf '0 0 0 255 255 255 255 0 0 0 0 0 0 0 255 0 0 0 0 255 0 255 255 255\n' >> "$tmp/bars.ppm"
pnmcat -tb "$tmp/madras.ppm" <(pnmscale -xsize 21 -ysize 4 "$tmp/bars.ppm") > "$tmp/colour.ppm"
pbmtext -builtin fixed "Crf" > "$tmp/text.pbm"
k="$PWD/build/korvos2"
for type in 0 1 2 12 22 6 7 8 37 46 48; do
  "$k" -Q -o --l$type "$tmp/colour.ppm" "$out/korvos2_colour_$type.crf"
done
for type in 2 6 46; do
  "$k" -Q -o --l$type "$tmp/text.pbm" "$out/korvos2_text_$type.crf"
done
