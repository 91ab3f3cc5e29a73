#!/usr/bin/env bash
# Encode throughput of rasterjpeg against libjpeg-turbo, side by side in one
# process on one thread, and the table for the README.
#
#   scripts/bench.sh                 # the table (about two minutes)
#   scripts/bench.sh --with_plain    # also the portable code path
#   scripts/bench.sh --show_runs     # Google Benchmark's line per repetition
#
# Builds the bench preset (optimised, no tests) into build/bench. The flower
# photograph comes from Debian's libjxl-testdata package, installed here when
# it is missing; RASTERJPEG_FLOWER points at another copy.
set -euo pipefail
cd "$(dirname "$0")/.."

need=(libbenchmark-dev libjpeg62-turbo-dev libpng-dev)
[ -n "${RASTERJPEG_FLOWER:-}" ] || need+=(libjxl-testdata)
missing=()
for pkg in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ -z "${RASTERJPEG_FLOWER:-}" ]; then
  RASTERJPEG_FLOWER=$(dpkg -L libjxl-testdata | grep -m1 '/flower/flower\.png$')
  export RASTERJPEG_FLOWER
fi

build=${RASTERJPEG_BENCH_DIR:-build/bench}
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target encode_bench -j "$(nproc 2>/dev/null || echo 2)" >"$build/build.log" || { tail -n 30 "$build/build.log"; exit 1; }

model=$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n1)
echo "machine: ${model:-unknown CPU}, $(nproc) logical CPUs (the benchmark uses one thread)"
# Five repetitions of every case, interleaved at random; the table takes the
# fastest repetition of each.
"$build/bench/encode_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.3 "$@"
