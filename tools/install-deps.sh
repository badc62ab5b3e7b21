#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this
# machine lacks.  Safe to run again: it installs nothing that is present.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libgtest-dev zlib1g-dev libtiff-dev python3
          netpbm imagemagick libtiff-tools libjpeg-turbo-progs pngcheck
          python3-pil giflib-tools libpng-tools icoutils x11-common
          ghostscript qpdf poppler-utils mupdf-tools gdal-bin
          clang libclang-rt-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "Installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
