#!/usr/bin/env bash
# Checks the tree against the root .clang-format and .clang-tidy.
#   scripts/lint.sh          clang-format over every tracked C/C++ file, clang-tidy
#                          over the library and the command-line tools
#   scripts/lint.sh --all    clang-tidy also over the tests, benchmarks and fuzz
#                          target that the compile databases hold
# Prints every finding and exits non-zero if there is one. clang-tidy reads the
# compile database of a release configure in build/lint (set
# RASTERJPEG_LINT_BUILD to use another build directory); nothing is built.
set -euo pipefail
cd "$(dirname "$0")/.."

all=0
case "${1:-}" in
  --all) all=1 ;;
  "") ;;
  *) echo "usage: scripts/lint.sh [--all]" >&2; exit 2 ;;
esac
for tool in clang-format clang-tidy; do
  command -v "$tool" >/dev/null 2>&1 || { echo "lint: $tool not found" >&2; exit 2; }
done
jobs=$(nproc 2>/dev/null || echo 2)
build=${RASTERJPEG_LINT_BUILD:-build/lint}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0

# -- clang-format
git ls-files -z '*.c' '*.cpp' '*.h' |
  xargs -0 -r -n 16 -P "$jobs" clang-format --dry-run --Werror >"$out/format" 2>&1 || true
if [ -s "$out/format" ]; then
  cat "$out/format"
  echo "lint: clang-format findings above (clang-format -i <file> fixes them)"
  failed=1
fi

# -- clang-tidy
# Configured every time (a few seconds) so that the database lists the sources
# present now. The benchmarks join it when Google Benchmark is installed.
bench=OFF
[ -f /usr/include/benchmark/benchmark.h ] && bench=ON
cmake --preset release -B "$build" -DRASTERJPEG_BUILD_BENCH="$bench" >"$out/configure" 2>&1 ||
  { cat "$out/configure"; exit 2; }
# The files to tidy, each after the build directory whose database it is read
# with: the library stages (less the status storage that only the mingw DLL
# compiles) and the tools, and with --all what tests/, bench/ and fuzz/ have in
# the database (not the programs cross-compiled for Windows in tests/windows).
# The fuzz target is built only by the clang fuzz preset: with --all and clang
# present, a fuzz configure in $build-fuzz gives its database.
sources=$(git ls-files '*.c' '*.cpp')
fuzz_db=""
if [ "$all" -eq 1 ] && command -v clang++ >/dev/null 2>&1; then
  cmake --preset fuzz -B "$build-fuzz" >"$out/configure-fuzz" 2>&1 ||
    { cat "$out/configure-fuzz"; exit 2; }
  fuzz_db=$(grep -o '"file": *"[^"]*"' "$build-fuzz/compile_commands.json")
fi
in_db() {  # database listing, file: 0 if the file is in it
  grep -qF "\"$PWD/$2\"" <<<"$1"
}
{
  grep -E '^(core|simd|stream|input|transform|entropy|syntax|encoder)/[^/]+\.cpp$' <<<"$sources" |
    grep -vE '^platform/windows/' | sed "s|^|$build |" || true
  grep -E '^(cli|samples)/[^/]+\.cpp$' <<<"$sources" | sed "s|^|$build |" || true
  if [ "$all" -eq 1 ]; then
    db=$(grep -o '"file": *"[^"]*"' "$build/compile_commands.json")
    grep -E '^(tests|bench|fuzz)/' <<<"$sources" |
      while read -r f; do
        if in_db "$db" "$f"; then
          echo "$build $f"
        elif [ -n "$fuzz_db" ] && in_db "$fuzz_db" "$f"; then
          echo "$build-fuzz $f"
        fi
      done
  fi
} >"$out/files"
# One file per clang-tidy, so that the slowest files spread over the jobs, each
# into its own log so that parallel reports do not interleave. clang-tidy's
# "N warnings generated." lines count what the checks and the header filter
# dropped; only real findings are kept.
mkdir "$out/tidy"
xargs -r -n 2 -P "$jobs" sh -c \
  'clang-tidy -p "$2" --quiet "$3" >"$1/$(printf %s "$3" | tr / _).log" 2>&1 || true' \
  tidy "$out/tidy" <"$out/files"
cat "$out"/tidy/*.log 2>/dev/null |
  grep -vE '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' >"$out/findings" || true
if [ -s "$out/findings" ]; then
  cat "$out/findings"
  echo "lint: clang-tidy findings above"
  failed=1
fi

if [ "$failed" -eq 0 ]; then
  echo "lint: clean ($(wc -l <"$out/files") files tidied, every tracked source formatted)"
fi
exit "$failed"
