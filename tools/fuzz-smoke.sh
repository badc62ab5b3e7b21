#!/usr/bin/env bash
# Builds the libFuzzer targets (clang with ASan and UBSan, -O1) into
# build-fuzz/ and runs each once over its seeds, so that neither a target
# nor its seeds can rot unnoticed.  A target without a folder of its own in
# fuzz/seeds/ (fuzz_dispatch, fuzz_scaler) runs over all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKORVOS2_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
fi
cmake --build build-fuzz --parallel "$(nproc)"

# New inputs would go to the first folder: a scratch one, not the seeds.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
ran=0
failed=()
for source in fuzz/fuzz_*.cpp; do
  name="$(basename "$source" .cpp)"
  prefix="${name#fuzz_}"
  if [ -d "fuzz/seeds/$prefix" ]; then
    seeds=("fuzz/seeds/$prefix")
  else
    seeds=(fuzz/seeds/*/)
  fi
  if "build-fuzz/$name" -runs=0 "$scratch" "${seeds[@]}" >"$scratch.log" 2>&1; then
    ran=$((ran + 1))
  else
    echo "$name failed on its seeds:" >&2
    tail -n 40 "$scratch.log" >&2
    failed+=("$name")
  fi
done
rm -f "$scratch.log"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets failing on their seeds: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz targets: $ran built and run over their seeds"
