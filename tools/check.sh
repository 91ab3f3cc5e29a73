#!/usr/bin/env bash
# Builds rasterjpeg and runs every test: the optimised build's unit and
# end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
step() { printf '\n== %s\n' "$*"; }

step "release build and tests"
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

# Further stages follow, each skipped with a clear message when the tools
# it needs are missing on this machine.
# -- sanitizers
# -- Windows DLL under Wine
# -- fuzzing
