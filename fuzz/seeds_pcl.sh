#!/usr/bin/env bash
# Regenerates the seeds of fuzz_pcl: small PCL jobs written by netpbm's
# pbmtolj in each of its compressions, ImageMagick, Ghostscript's laserjet
# and ljet4 devices (two pages each) and korvos2 itself (every compression
# mode, PJL, landscape, a caption and a multi-page job).
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/seeds/pcl
mkdir -p $out
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pbmtext -builtin fixed "Pcl" > "$tmp/a.pbm"
pgmnoise -randomseed=8 17 6 | pgmtopbm -threshold > "$tmp/b.pbm"
pbmtolj -resolution 150 "$tmp/a.pbm" > $out/pbmtolj.pcl
pbmtolj -resolution 150 -packbits "$tmp/a.pbm" > $out/pbmtolj_packbits.pcl
pbmtolj -resolution 150 -delta "$tmp/a.pbm" > $out/pbmtolj_delta.pcl
pbmtolj -resolution 300 -compress "$tmp/a.pbm" > $out/pbmtolj_compress.pcl
/usr/bin/convert "$tmp/a.pbm" pcl:$out/magick.pcl
cat > "$tmp/two.ps" <<'PS'
%!PS
<< /PageSize [108 108] >> setpagedevice
newpath 40 40 moveto 64 40 lineto 64 64 lineto closepath fill showpage
newpath 46 46 moveto 56 46 lineto 56 60 lineto 46 60 lineto closepath fill showpage
PS
for device in laserjet ljet4; do
  gs -q -dSAFER -dBATCH -dNOPAUSE -r100 -sDEVICE=$device -o $out/gs_$device.pcl "$tmp/two.ps"
done
k="$PWD/build/korvos2"
(cd "$tmp" && for mode in 0 1 2 3 103 2163 4001; do
   "$k" -Q -o -P $mode ---C 'caption %s' a.pbm "mode$mode.pcl"
 done && "$k" -Q -o -P 102 11 3 ---U pages.pcl '?.pbm')
for mode in 0 1 2 3 103 2163 4001; do cp "$tmp/mode$mode.pcl" $out/korvos2_mode$mode.pcl; done
cp "$tmp/pages.pcl" $out/korvos2_pages.pcl
