#!/usr/bin/env bash
# Instructions per call of one benchmark case, counted with callgrind
# (repeatable where timings are too noisy): the inclusive cost of the entry
# the case calls, divided by the number of calls.
#
#   scripts/per-call-instructions.sh small16/420/q75             # 16 x 16, Jpeg_EncodeStart
#   scripts/per-call-instructions.sh small64/420/q75
#   scripts/per-call-instructions.sh flower/420/q75 Jpeg_EncodeAtLevel
#
# RASTERJPEG_LEVEL (plain, ssse3, avx2; default avx2) picks the CPU level of
# the cases that run at a chosen level. Builds the bench preset into
# build/bench (RASTERJPEG_BENCH_DIR) as scripts/bench.sh does; the flower
# photograph comes from RASTERJPEG_FLOWER or Debian's libjxl-testdata.
set -euo pipefail
cd "$(dirname "$0")/.."

case_name=${1:?usage: scripts/per-call-instructions.sh <case> [entry function]}
# The benchmark filter is a regular expression: the case name's "+" and "."
# (flower/420/q75/measure+encode) are taken literally.
case_pattern=$(printf '%s' "$case_name" | sed 's/[+.]/[&]/g')
entry=${2:-Jpeg_EncodeStart}
command -v valgrind >/dev/null 2>&1 || { echo "per-call-instructions: valgrind not found" >&2; exit 2; }
if [ -z "${RASTERJPEG_FLOWER:-}" ]; then
  RASTERJPEG_FLOWER=$(dpkg -L libjxl-testdata 2>/dev/null | grep -m1 '/flower/flower\.png$' || true)
  [ -n "$RASTERJPEG_FLOWER" ] || { echo "per-call-instructions: set RASTERJPEG_FLOWER" >&2; exit 2; }
  export RASTERJPEG_FLOWER
fi

build=${RASTERJPEG_BENCH_DIR:-build/bench}
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target encode_bench -j "${RASTERJPEG_JOBS:-4}" >"$build/build.log" ||
  { tail -n 30 "$build/build.log"; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --compress-strings=no --compress-pos=no --callgrind-out-file="$out" \
  "$build/bench/encode_bench" --level="${RASTERJPEG_LEVEL:-avx2}" \
  "--benchmark_filter=^${case_pattern}[|]ours/real_time\$" --benchmark_min_time=0.05 \
  --benchmark_repetitions=1 >/dev/null 2>&1
# In the caller's record each call site reads "cfn=<callee>", "calls=<n> <line>",
# then "<line> <inclusive cost>".
awk -v entry="$entry" -v name="$case_name" '
  index($0, "cfn=" entry) == 1 && (length($0) == length(entry) + 4 || substr($0, length(entry) + 5, 1) == "(") {
    getline; split($0, c, "[= ]"); calls += c[2]
    getline; split($0, i, " "); cost += i[2]
  }
  END {
    if (calls == 0) { print name ": no call of " entry " counted" > "/dev/stderr"; exit 1 }
    printf "%s: %d calls of %s, %d instructions per call\n", name, calls, entry, cost / calls
  }' "$out"
