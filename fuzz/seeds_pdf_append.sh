#!/usr/bin/env bash
# Regenerates the seeds of fuzz_pdf_append: small documents written by
# korvos2 (one and two pages, indexed, Group 4, raw DCT), the same rewritten
# by Ghostscript's pdfwrite, and by qpdf with a cross-reference stream.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/seeds/pdf_append
k2=$PWD/build/korvos2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
export SOURCE_DATE_EPOCH=0 TZ=UTC
ppmpat -gingham2 -randomseed=2 7 5 > "$tmp/rgb.ppm"
pnmquant 5 "$tmp/rgb.ppm" > "$tmp/c5.ppm" 2>/dev/null
ppmtopgm "$tmp/rgb.ppm" > "$tmp/grey.pgm"
pgmtopbm -threshold "$tmp/grey.pgm" > "$tmp/bw.pbm"
"$k2" -Q -o --d 0 "$tmp/rgb.ppm" "$out/korvos2_rgb.pdf"
"$k2" -Q -o -c 5 --d 12 "$tmp/c5.ppm" "$out/korvos2_indexed.pdf"
"$k2" -Q -o --d 4 "$tmp/bw.pbm" "$out/korvos2_group4.pdf"
"$k2" -Q -o --d 15 "$tmp/grey.pgm" "$out/korvos2_dct.pdf"
(cd "$tmp" && cp rgb.ppm a.ppm && cp bw.pbm b.pbm && "$k2" -Q -o --d 11 ---Upages.pdf a.ppm b.pbm)
cp "$tmp/pages.pdf" "$out/korvos2_pages.pdf"
gs -dSAFER -dBATCH -dNOPAUSE -q -sDEVICE=pdfwrite -o "$out/gs_pdfwrite.pdf" "$out/korvos2_rgb.pdf"
qpdf "$out/korvos2_pages.pdf" --object-streams=generate "$out/qpdf_object_streams.pdf"
