#!/usr/bin/env bash
# Differential run: the bytes of two commits compared over a large random set
# of calls at every CPU level this machine runs.
#
#   scripts/differential.sh <base> [<head>]       (head: HEAD)
#
# Each commit is checked out into a temporary worktree and its static library
# built (release, no tests or tools); tests/differential/encode_digest.cpp of
# this checkout is compiled against each and prints one line per call and
# level (status words, lengths, a hash of the whole output buffer). The run
# passes when the two lists are identical and, within each, every level
# printed the plain level's line. RASTERJPEG_DIFF_CALLS sets the number of
# calls (default 100000), RASTERJPEG_DIFF_SEED the seed (default 1),
# RASTERJPEG_JOBS the build jobs (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:?usage: scripts/differential.sh <base> [<head>]}
head=${2:-HEAD}
calls=${RASTERJPEG_DIFF_CALLS:-100000}
seed=${RASTERJPEG_DIFF_SEED:-1}
jobs=${RASTERJPEG_JOBS:-4}
digest_source=$PWD/tests/differential/encode_digest.cpp

work=$(mktemp -d)
trees=()
cleanup() {
  for tree in "${trees[@]}"; do git worktree remove --force "$tree" >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Builds commit $1 as tree $2 and leaves its digest lines in $work/$2.txt.
digest() {
  local commit=$1 name=$2 tree="$work/$2"
  git worktree add --detach "$tree" "$commit" >/dev/null 2>&1
  trees+=("$tree")
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DRASTERJPEG_BUILD_TESTS=OFF -DRASTERJPEG_BUILD_TOOLS=OFF >"$work/$name.log" 2>&1 &&
    cmake --build "$tree/build" --target rasterjpeg_static -j "$jobs" >>"$work/$name.log" 2>&1 ||
    { tail -n 30 "$work/$name.log"; echo "differential: $name ($commit) does not build" >&2; exit 1; }
  "${CXX:-c++}" -std=c++20 -O2 -I"$tree" -I"$tree/include" "$digest_source" \
    "$tree/build/librasterjpeg.a" -o "$work/$name-digest"
  "$work/$name-digest" "$seed" "$calls" >"$work/$name.txt"
  # Every level must print the plain level's line (the level is field 2).
  if [ "$(awk '{ $2 = ""; print }' "$work/$name.txt" | uniq | wc -l)" -ne "$calls" ]; then
    echo "differential: the levels of $name ($commit) disagree:" >&2
    awk '{ key = $1; $2 = ""; if (key == last && $0 != line) { print "call " key; n++ } last = key; line = $0 }
         n >= 10 { exit }' "$work/$name.txt" >&2
    exit 1
  fi
}

digest "$base" base
digest "$head" head
levels=$(awk '{ print $2 }' "$work/head.txt" | sort -u | wc -l)
if ! cmp -s "$work/base.txt" "$work/head.txt"; then
  echo "differential: $base and $head differ; the first lines that do:" >&2
  diff "$work/base.txt" "$work/head.txt" | head -n 20 >&2
  exit 1
fi
echo "differential: $calls calls at $levels levels (seed $seed), both modes, identical for $base and $head"
