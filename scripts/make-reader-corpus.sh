#!/usr/bin/env bash
# Writes the seed corpora of the readers' fuzz targets (fuzz/corpus-bmp,
# -pnm, -png, -tiff) from the test fixtures, replacing what is there. Run it
# after adding a reader variant to tests/cli/reader_cases.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target cli_reader_corpus
rm -rf fuzz/corpus-bmp fuzz/corpus-pnm fuzz/corpus-png fuzz/corpus-tiff
build/release/tests/cli/cli_reader_corpus fuzz
