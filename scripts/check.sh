#!/usr/bin/env bash
# Builds rasterjpeg and runs every test: the optimised build's unit and
# end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
step() { printf '\n== %s\n' "$*"; }

step "release build and tests"
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

# -- lint
# Formatting of every source and clang-tidy over the library and the tools
# (scripts/lint.sh --all also tidies the tests, benchmarks and fuzz target).
if command -v clang-format >/dev/null 2>&1 && command -v clang-tidy >/dev/null 2>&1; then
  step "lint: clang-format and clang-tidy"
  bash scripts/lint.sh
else
  echo "skipped: lint stage (install clang-format clang-tidy)"
fi

# Further stages follow, each skipped with a clear message when the tools
# it needs are missing on this machine.
# -- sanitizers
# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, and
# the concurrency tests under ThreadSanitizer (the tsan presets build and run
# only those). GCC's sanitizer runtimes come with g++.
sanitizer_links() {  # compiler, -fsanitize list, probe source: 0 if it links
  local dir rc=1
  dir=$(mktemp -d)
  printf '%s\n' "$3" >"$dir/probe.cpp"
  "$1" -fsanitize="$2" "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1 && rc=0
  rm -rf "$dir"
  return $rc
}
if sanitizer_links c++ address,undefined 'int main() { return 0; }'; then
  step "AddressSanitizer + UndefinedBehaviorSanitizer: every test"
  cmake --preset asan
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan -j "$jobs"
else
  echo "skipped: AddressSanitizer stage (install g++ with its libasan and libubsan)"
fi
if sanitizer_links c++ thread 'int main() { return 0; }'; then
  step "ThreadSanitizer: the concurrency tests"
  cmake --preset tsan
  cmake --build --preset tsan -j "$jobs"
  ctest --preset tsan -j "$jobs"
else
  echo "skipped: ThreadSanitizer stage (install g++ with its libtsan)"
fi
# -- Windows DLL under Wine
# The release tests above include windows.*: the mingw-w64 cross build of
# rasterjpeg.dll, its export and import tables, and its test program under
# Wine. ctest reports them skipped on a machine without those tools; say
# here which ran.
step "Windows DLL under Wine"
bash tests/windows/run_dll_tests.sh probe . build/release/windows-dll
# -- fuzzing
# A bounded libFuzzer run (ASan + UBSan) of Jpeg_EncodeStart from a copy of
# the seed corpus; RASTERJPEG_FUZZ_SECONDS sets its length. A finding fails
# the check and leaves its reproducer in build/fuzz/.
fuzz_probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }'
if command -v clang++ >/dev/null 2>&1 &&
   sanitizer_links clang++ fuzzer,address,undefined "$fuzz_probe"; then
  fuzz_seconds=${RASTERJPEG_FUZZ_SECONDS:-60}
  step "libFuzzer: Jpeg_EncodeStart for ${fuzz_seconds} s"
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs"
  rm -rf build/fuzz/corpus && mkdir -p build/fuzz/corpus && cp fuzz/corpus/* build/fuzz/corpus/
  if build/fuzz/fuzz/fuzz_encode -max_total_time="$fuzz_seconds" -timeout=30 -print_final_stats=1 \
       -artifact_prefix=build/fuzz/ build/fuzz/corpus >build/fuzz/fuzz.log 2>&1; then
    grep -E '^(Done |stat::(number_of_executed_units|new_units_added))' build/fuzz/fuzz.log
  else
    tail -n 60 build/fuzz/fuzz.log
    echo "libFuzzer found a fault; its input is in build/fuzz/ (see build/fuzz/fuzz.log)"
    exit 1
  fi
else
  echo "skipped: fuzzing (install clang libclang-rt-14-dev)"
fi
