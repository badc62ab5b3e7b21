#!/usr/bin/env bash
# Regenerates the seeds of fuzz_fargo: small Fargo Primera jobs of every
# thermal type and a dye-sublimation one behind a made-up colour table,
# Epson Stylus jobs written by korvos2 and by netpbm's pbmtoescp2 (plain
# and compressed), and Freedom of Press files as the target takes them
# (the info file, a NUL byte, the data file) in one and four planes.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/seeds/fargo
mkdir -p $out
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
k="$PWD/build/korvos2"
pbmtext -builtin fixed "Fp" > "$tmp/a.pbm"
ppmpat -gingham3 -color=red,cyan,yellow -randomseed=3 19 9 > "$tmp/c.ppm"
printf '\033\000\002Kseed table.' > "$tmp/primera.fzp"
(cd "$tmp" && for type in 0 1 2 100 101 102; do
   "$k" -Q -o c.ppm --k$type fargo$type.prn
 done && "$k" -Q -o c.ppm --k10 fargo10.prn
 "$k" -Q -o c.ppm --K epson.prn && "$k" -Q -o -D 360 360 a.pbm --K30 epson_bw.prn
 pbmtoescp2 a.pbm > netpbm.prn && pbmtoescp2 -compress=0 a.pbm > netpbm_raw.prn
 mkdir -p bw cmyk && "$k" -Q -o a.pbm --f bw/a.fop && "$k" -Q -o c.ppm --f cmyk/a.fop)
for f in fargo0 fargo1 fargo2 fargo100 fargo101 fargo102 fargo10 epson epson_bw netpbm netpbm_raw; do
  cp "$tmp/$f.prn" "$out/$f.prn"
done
for planes in bw cmyk; do
  { cat "$tmp/$planes/info.fop"; printf '\000'; cat "$tmp/$planes/a.fop"; } > "$out/fop_$planes.bin"
done
