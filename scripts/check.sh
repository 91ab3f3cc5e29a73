#!/usr/bin/env bash
# Builds rasterjpeg and runs every test, as named stages, and ends with one
# verdict line:
#
#   check: 8 stages passed, 0 failed, 1 skipped
#
# The exit status is 0 only when no stage failed. A stage is skipped (and says
# why) when this machine lacks the tools it needs, or when a stage it needs
# did not pass; every other stage still runs, so one failure does not hide the
# rest.
#
#   scripts/check.sh                 every stage
#   scripts/check.sh lint asan ...   only the named stages (and nothing they need)
#   scripts/check.sh --list          the stage names
#
# RASTERJPEG_JOBS sets the parallel build and test jobs (default: the number
# of cores, at most 4); RASTERJPEG_FUZZ_SECONDS the length of the encoder's fuzz
# run, RASTERJPEG_READER_FUZZ_SECONDS that of each image reader's (default 15).
#
# Adding a stage: write a function that runs it (return 0 for pass, non-zero
# for fail, or call `skip_because WHY` to skip; `stage_note TEXT` adds a note
# to the summary) and add one `stage` line in the list at the bottom.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=${RASTERJPEG_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ -z "${RASTERJPEG_JOBS:-}" ] && [ "$jobs" -gt 4 ] && jobs=4

list_only=0
wanted=()
for arg in "$@"; do
  case $arg in
    --list) list_only=1 ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    -*) echo "check: unknown option $arg (see --help)" >&2; exit 2 ;;
    *) wanted+=("$arg") ;;
  esac
done

# -- the stage runner: stage, skip_because, stage_note, summary
# shellcheck source=scripts/stages.sh
source scripts/stages.sh

# -- helpers for the stages
# 0 if the compiler links a probe program with the given -fsanitize list.
sanitizer_links() {  # compiler, -fsanitize list, probe source
  local dir rc=1
  dir=$(mktemp -d)
  printf '%s\n' "$3" >"$dir/probe.cpp"
  "$1" -fsanitize="$2" "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1 && rc=0
  rm -rf "$dir"
  return $rc
}

# ctest, then skip (not pass) when every selected test reported itself skipped.
ctest_stage() {  # preset, ctest arguments...
  local preset=$1 log
  shift
  local rc=0
  log=$(mktemp)
  ctest --preset "$preset" -j "$jobs" "$@" 2>&1 | tee "$log" || rc=$?
  if [ "$rc" -eq 0 ] && grep -q '^100% tests passed, 0 tests failed out of' "$log" &&
     ! grep -q 'Passed' "$log" && grep -q '\*\*\*Skipped' "$log"; then
    skip_because "every test reported itself skipped: $(grep -m1 -o 'skipped: .*' "$log" || echo see above)"
    rc=77
  elif [ "$rc" -ne 0 ]; then
    stage_note "$(grep -o '[0-9]* tests\{0,1\} failed out of [0-9]*' "$log" | tail -n1 || true)"
  fi
  rm -f "$log"
  return "$rc"
}

# -- the stages
deps() { bash scripts/install-deps.sh; }

release_build() {
  cmake --preset release
  cmake --build --preset release -j "$jobs"
}

# Every test of the optimised build but the Windows DLL's, which have a stage
# of their own.
release_tests() { ctest_stage release -E '^windows\.'; }

# The library's include rule (scripts/check-includes.py), formatting of every
# source and clang-tidy over the library and the tools (scripts/lint.sh --all
# also tidies the tests, benchmarks and fuzz target).
lint() {
  python3 scripts/check-includes.py || return 1
  command -v clang-format >/dev/null 2>&1 && command -v clang-tidy >/dev/null 2>&1 ||
    { skip_because "clang-format or clang-tidy missing (install clang-format clang-tidy)"; return; }
  bash scripts/lint.sh
}

# The benchmark against libjpeg-turbo must keep building (it uses internal
# entries such as Jpeg_EncodeAtLevel); timing it is scripts/bench.sh's job.
bench_build() {
  cmake --preset bench
  cmake --build --preset bench -j "$jobs" --target encode_bench
}

# The Markdown files' links: every file and heading they point at exists.
docs() {
  command -v python3 >/dev/null 2>&1 || { skip_because "python3 not found (install python3)"; return; }
  python3 scripts/check-docs.py
}

# Line and branch coverage of the library and of the command's image
# readers: the suite built with gcov (the coverage preset, -O1), run, and
# summed by gcovr, one table and summary per part. Branches that only a
# thrown exception takes, and those GCC marks unreachable, are left out.
# The figures are published in docs/reliability.md.
coverage_report() {  # title, gcovr filter
  echo "coverage: $1"
  # --gcov-ignore-parse-errors: gcov prints a negative count for two
  # branches of this suite, a line gcovr would otherwise stop at.
  gcovr -r . build/coverage --gcov-ignore-parse-errors --filter "$2" \
    --exclude-throw-branches --exclude-unreachable-branches --print-summary 2>/dev/null
}

coverage() {
  command -v gcovr >/dev/null 2>&1 || { skip_because "gcovr not found (install gcovr)"; return; }
  cmake --preset coverage
  cmake --build --preset coverage -j "$jobs"
  find build/coverage -name '*.gcda' -delete
  ctest_stage coverage || return 1
  coverage_report "the library" '(core|simd|stream|input|transform|entropy|syntax|encoder|platform)/'
  coverage_report "the command's image readers" 'cli/image[^/]*\.cpp'
}

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer. GCC's
# sanitizer runtimes come with g++.
asan() {
  sanitizer_links c++ address,undefined 'int main() { return 0; }' ||
    { skip_because "c++ cannot link -fsanitize=address,undefined (install g++ with libasan and libubsan)"; return; }
  cmake --preset asan
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan -j "$jobs"
}

# The concurrency tests under ThreadSanitizer (the tsan presets build and run
# only those).
tsan() {
  sanitizer_links c++ thread 'int main() { return 0; }' ||
    { skip_because "c++ cannot link -fsanitize=thread (install g++ with libtsan)"; return; }
  cmake --preset tsan
  cmake --build --preset tsan -j "$jobs"
  ctest --preset tsan -j "$jobs"
}

# The mingw-w64 cross build of rasterjpeg.dll, its export and import tables,
# and its test programs under Wine: the release build's windows.* tests. They
# report themselves skipped on a machine without mingw-w64 or Wine.
windows_dll() {
  bash tests/windows/run_dll_tests.sh probe . build/release/windows-dll
  ctest_stage release -R '^windows\.'
}

# The AArch64 cross build and its whole suite under qemu-user (the aarch64
# preset runs every test through the emulator), the Wine test included: it
# compares the x64 DLL with the AArch64 results.
aarch64() {
  command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 && command -v qemu-aarch64 >/dev/null 2>&1 ||
    { skip_because "no AArch64 cross compiler or qemu-user (install g++-aarch64-linux-gnu qemu-user)"; return; }
  [ -f /usr/lib/aarch64-linux-gnu/libgtest.a ] ||
    { skip_because "no arm64 GoogleTest (install libgtest-dev:arm64 and the other :arm64 libraries)"; return; }
  cmake --preset aarch64
  cmake --build --preset aarch64 -j "$jobs"
  ctest_stage aarch64
}

# The s390x cross build, big-endian, and its bytes under qemu-user: a random
# set of calls in both modes (tests/differential/encode_digest.cpp, with
# RASTERJPEG_S390X_CALLS calls, default 3000) at the plain level, the only one
# s390x has, must print exactly what the host's build prints. Debian has no
# s390x GoogleTest or libjpeg to run the suites with, so the host's bytes are
# the reference.
s390x() {
  command -v s390x-linux-gnu-g++ >/dev/null 2>&1 && command -v qemu-s390x >/dev/null 2>&1 ||
    { skip_because "no s390x cross compiler or qemu-user (install g++-s390x-linux-gnu qemu-user)"; return; }
  local calls=${RASTERJPEG_S390X_CALLS:-3000} out=build/s390x/digest
  cmake --preset s390x && cmake --build --preset s390x -j "$jobs" || return 1
  cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs" --target rasterjpeg_static ||
    return 1
  mkdir -p "$out"
  s390x-linux-gnu-g++ -std=c++20 -O2 -I. -Iinclude tests/differential/encode_digest.cpp \
    build/s390x/librasterjpeg.a -o "$out/encode_digest" || return 1
  c++ -std=c++20 -O2 -I. -Iinclude tests/differential/encode_digest.cpp \
    build/release/librasterjpeg.a -o "$out/encode_digest_host" || return 1
  qemu-s390x -L /usr/s390x-linux-gnu "$out/encode_digest" 1 "$calls" 0 >"$out/s390x.txt" || return 1
  "$out/encode_digest_host" 1 "$calls" 0 >"$out/host.txt" || return 1
  if ! cmp -s "$out/host.txt" "$out/s390x.txt"; then
    diff "$out/host.txt" "$out/s390x.txt" | head -n 10
    stage_note "s390x bytes differ from the host's (see $out)"
    return 1
  fi
  echo "s390x: $calls calls, both modes, the same bytes as the host"
}

# A bounded libFuzzer run (ASan + UBSan) of Jpeg_EncodeStart from a copy of
# the seed corpus. A finding fails the stage and leaves its reproducer in
# build/fuzz/.
fuzz() {
  local probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }'
  local seconds=${RASTERJPEG_FUZZ_SECONDS:-60}
  command -v clang++ >/dev/null 2>&1 && sanitizer_links clang++ fuzzer,address,undefined "$probe" ||
    { skip_because "clang++ cannot link -fsanitize=fuzzer (install clang libclang-rt-14-dev)"; return; }
  echo "libFuzzer: Jpeg_EncodeStart for $seconds s"
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs"
  rm -rf build/fuzz/corpus && mkdir -p build/fuzz/corpus && cp fuzz/corpus/* build/fuzz/corpus/
  if build/fuzz/fuzz/fuzz_encode -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
       -artifact_prefix=build/fuzz/ build/fuzz/corpus >build/fuzz/fuzz.log 2>&1; then
    grep -E '^(Done |stat::(number_of_executed_units|new_units_added))' build/fuzz/fuzz.log
  else
    tail -n 60 build/fuzz/fuzz.log
    echo "libFuzzer found a fault; its input is in build/fuzz/ (see build/fuzz/fuzz.log)"
    return 1
  fi
  # The command's readers, a short run each from their seed corpora.
  local reader reader_seconds=${RASTERJPEG_READER_FUZZ_SECONDS:-15}
  for reader in bmp pnm png tiff; do
    echo "libFuzzer: the $reader reader for $reader_seconds s"
    rm -rf "build/fuzz/corpus-$reader" && cp -r "fuzz/corpus-$reader" "build/fuzz/corpus-$reader"
    if "build/fuzz/fuzz/fuzz_read_$reader" -max_total_time="$reader_seconds" -timeout=30 \
         -print_final_stats=1 -artifact_prefix="build/fuzz/$reader-" "build/fuzz/corpus-$reader" \
         >"build/fuzz/fuzz-$reader.log" 2>&1; then
      grep -E '^(Done |stat::(number_of_executed_units|new_units_added))' "build/fuzz/fuzz-$reader.log"
    else
      tail -n 60 "build/fuzz/fuzz-$reader.log"
      echo "libFuzzer found a fault in the $reader reader; its input is in build/fuzz/"
      return 1
    fi
  done
}

# -- the list, in order; --needs names a stage whose failure makes this one
# pointless.
stage deps deps
stage release-build release_build
stage --needs release-build release-tests release_tests
stage coverage coverage
stage lint lint
stage docs docs
stage bench-build bench_build
stage asan asan
stage tsan tsan
stage --needs release-build windows-dll windows_dll
stage aarch64 aarch64
stage s390x s390x
stage fuzz fuzz
summary
