#!/usr/bin/env bash
# The README's first command: on a fresh machine, installs what the build
# needs, builds everything (release preset) and encodes the sample chart at
# 4:2:0, 4:2:2 and 4:4:4, printing what it wrote, its size and the time the
# encoder took.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "== configuring and building (release preset, $jobs jobs)"
if ! cmake --preset release >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
start=$(date +%s)
cmake --build --preset release -j "$jobs"
echo "   built in $(($(date +%s) - start)) s"

out=build/release/demo
mkdir -p "$out"
echo "== encoding samples/chart.bmp (640x480, 24-bit) at quality 75"
for subsampling in 420 422 444; do
  build/release/cli/rasterjpeg --verbose --force --subsampling "$subsampling" \
    -o "$out/chart-$subsampling.jpg" samples/chart.bmp
done
echo "== the JPEG files are in $out"
