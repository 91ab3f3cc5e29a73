#!/usr/bin/env bash
# Encode time of rasterjpeg against libjpeg-turbo, one CPU level at a time,
# and the table for the README and docs/performance.md.
#
#   scripts/bench.sh              all levels this CPU has (about five minutes)
#   scripts/bench.sh --quick      one repetition per case, for a smoke test
#   scripts/bench.sh --show_runs  Google Benchmark's line per repetition
#   scripts/bench.sh --chart      also redraw docs/bench-ratios.png from the CSV
#
# libjpeg-turbo fixes its SIMD level at its first use from the environment,
# so each level is a run of its own: ours at AVX2 against its AVX2 code, ours
# at SSSE3 against its SSE2 code (JSIMD_FORCESSE2=1), our portable code
# against its C code (JSIMD_FORCENONE=1). Inside a run both codecs' cases are
# interleaved at random, ten repetitions each, the fastest kept.
#
# Writes build/bench/bench.csv (level,case,ours_ms,theirs_ms,ratio) and
# build/bench/bench.md (the machine line and the table); prints the table.
# The pictures come from Debian's libjxl-testdata package, installed here when
# missing (RASTERJPEG_FLOWER and RASTERJPEG_PHOTOS500 point at other copies).
set -euo pipefail
cd "$(dirname "$0")/.."

reps=(--benchmark_repetitions=10 --benchmark_min_time=0.1)
chart=0
pass=()
for arg in "$@"; do
  case $arg in
    --quick) reps=(--benchmark_repetitions=1 --benchmark_min_time=0.02) ;;
    --chart) chart=1 ;;
    *) pass+=("$arg") ;;
  esac
done

need=(libbenchmark-dev libjpeg62-turbo-dev libpng-dev)
[ -n "${RASTERJPEG_FLOWER:-}" ] && [ -n "${RASTERJPEG_PHOTOS500:-}" ] || need+=(libjxl-testdata)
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

build=${RASTERJPEG_BENCH_DIR:-build/bench}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target encode_bench -j "$jobs" >"$build/build.log" ||
  { tail -n 30 "$build/build.log"; exit 1; }

model=$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n1)
turbo=$(dpkg-query -W -f='${Version}\n' libjpeg62-turbo-dev 2>/dev/null | head -n1 | sed 's/^[0-9]*://; s/-[^-]*$//')
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
machine="machine: ${model:-unknown CPU}, $(nproc) logical CPUs, one thread used; libjpeg-turbo ${turbo:-?}; rasterjpeg ${commit}; $(date -u +%Y-%m-%d)"
echo "$machine"

csv=$build/bench.csv
: >"$csv.tmp"
for level in avx2 ssse3 plain; do
  case $level in
    avx2) env=() ;;
    ssse3) env=(JSIMD_FORCESSE2=1) ;;
    plain) env=(JSIMD_FORCENONE=1) ;;
  esac
  echo "bench: level $level ${env[*]:-}" >&2
  rc=0
  env "${env[@]}" "$build/bench/encode_bench" --level="$level" "${reps[@]}" \
    --benchmark_enable_random_interleaving=true "${pass[@]}" >"$build/bench-$level.csv" || rc=$?
  if [ $rc -eq 77 ]; then
    echo "bench: skipped level $level (this CPU lacks it)" >&2
    continue
  fi
  [ $rc -eq 0 ] || exit $rc
  if [ -s "$csv.tmp" ]; then tail -n +2 "$build/bench-$level.csv"; else cat "$build/bench-$level.csv"; fi >>"$csv.tmp"
done
mv "$csv.tmp" "$csv"

# The table: one row per case, one column per level, ratio = our time /
# theirs (below 1: we are faster).
table() {
  awk -F, -v form=md -f scripts/ratio-table.awk "$csv"
}
{
  echo "$machine"
  echo
  table
  echo
  echo "measure+encode: our measure-then-encode against one libjpeg-turbo encode;"
  echo "small16/small64: one Jpeg_EncodeStart call each; /cold: caches evicted before each encode."
} >"$build/bench.md"
cat "$build/bench.md"
echo "bench: wrote $csv and $build/bench.md"

if [ $chart -eq 1 ]; then
  bash scripts/bench-chart.sh "$csv" docs/bench-ratios.png
fi
