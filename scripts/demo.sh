#!/usr/bin/env bash
# The README's first command: on a fresh machine, installs what the build
# needs (scripts/install-deps.sh --demo: the compiler, CMake, Ninja and the
# command's image libraries; the test suite's tools are scripts/check.sh's
# business), builds the library and the command (release settings, tests
# left out, in build/demo) and encodes the sample chart at 4:2:0, 4:2:2 and
# 4:4:4, and once more with optimal Huffman tables, printing what it wrote,
# its size and the time taken.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --demo

jobs=$(nproc 2>/dev/null || echo 2)
build=build/demo
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "== configuring and building the command (release settings, $jobs jobs)"
if ! cmake --preset release -B "$build" -DRASTERJPEG_BUILD_TESTS=OFF >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
start=$(date +%s)
cmake --build "$build" -j "$jobs" --target rasterjpeg_cli
echo "   built in $(($(date +%s) - start)) s"

out=$build/out
mkdir -p "$out"
echo "== encoding samples/chart.bmp (640x480, 24-bit) at quality 75"
for subsampling in 420 422 444; do
  "$build/cli/rasterjpeg" --verbose --force --subsampling "$subsampling" \
    -o "$out/chart-$subsampling.jpg" samples/chart.bmp
done
echo "== the same at 4:2:0 with optimal Huffman tables: the same pixels, a smaller file"
"$build/cli/rasterjpeg" --verbose --force --optimize -o "$out/chart-420-optimized.jpg" \
  samples/chart.bmp
echo "== the JPEG files are in $out"
