#!/bin/sh
# A 24-megapixel photograph, as an uncompressed TIFF, to a one-page PDF with
# its image as DCT data: korvos2 --d 6 (JPEG quality 32, ASCII85 text)
# beside libtiff's tiff2pdf -j -q 75, best of three runs each, with the
# ratio korvos2 / tiff2pdf (goal: no slower).  Both documents are checked
# with qpdf first.
#
#   bench/pdf.sh [width] [height]     (default 6000 4000)
#   KORVOS2=path/to/korvos2 to measure another build.
set -eu

width=${1:-6000}
height=${2:-4000}
here=$(cd "$(dirname "$0")/.." && pwd)
korvos2=${KORVOS2:-$here/build/korvos2}
magick=/usr/bin/convert

. "$here/bench/timing.sh"
needs tiff2pdf qpdf $magick /usr/bin/time
make_work

echo "making a ${width}x${height} photograph" >&2
# Fractal detail, enlarged, with a little grain: about what a camera gives.
"$magick" -size $((width / 4))x$((height / 4)) -seed 1 plasma:fractal -resize "${width}x${height}!" \
  -attenuate 0.4 +noise Gaussian -depth 8 -compress none "tiff:$work/photo.tif"

"$korvos2" -Q -o --d 6 "$work/photo.tif" "$work/ours.pdf"
tiff2pdf -j -q 75 -o "$work/tiff2pdf.pdf" "$work/photo.tif"
for pdf in ours tiff2pdf; do
  qpdf --check "$work/$pdf.pdf" >/dev/null || { echo "qpdf finds $pdf.pdf damaged" >&2; exit 1; }
done
echo "sizes: korvos2 $(stat -c %s "$work/ours.pdf") bytes, tiff2pdf $(stat -c %s "$work/tiff2pdf.pdf") bytes" >&2

echo "uncompressed TIFF to PDF with DCT data:" >&2
ours=$(best "korvos2 --d 6" "$korvos2" -Q -o --d 6 "$work/photo.tif" "$work/ours.pdf")
peer=$(best "tiff2pdf -j -q 75" tiff2pdf -j -q 75 -o "$work/tiff2pdf.pdf" "$work/photo.tif")
ratio "$ours" "$peer" "tiff2pdf"
