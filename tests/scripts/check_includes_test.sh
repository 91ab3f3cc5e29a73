#!/usr/bin/env bash
# scripts/check-includes.py on small trees: a tree whose includes point down
# passes; an include up a floor, or sideways into another stage, fails and is
# named; the project's own tree passes.
set -euo pipefail
root=$1
script=$root/scripts/check-includes.py
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

make_tree() {  # folder, then "file|include" pairs
  local dir=$1
  shift
  mkdir -p "$dir"
  for entry in "$@"; do
    local file=${entry%%|*} include=${entry#*|}
    mkdir -p "$dir/$(dirname "$file")"
    printf '#include "%s"\n' "$include" >>"$dir/$file"
  done
}

fail() { echo "check_includes_test: $*" >&2; exit 1; }

make_tree "$tmp/down" "core/a.h|rasterjpeg.h" "stream/b.h|core/a.h" "entropy/c.cpp|stream/b.h" \
  "encoder/d.cpp|entropy/c.h" "entropy/e.cpp|entropy/c.h"
python3 "$script" "$tmp/down" >/dev/null || fail "a tree that points down was refused"

make_tree "$tmp/up" "core/a.h|encoder/plan.h" "stream/b.h|core/a.h"
out=$(python3 "$script" "$tmp/up") && fail "an include from core/ up to encoder/ passed"
grep -q 'core/a.h: includes "encoder/plan.h": encoder/ is above core/' <<<"$out" ||
  fail "the upward include was not named: $out"

make_tree "$tmp/side" "syntax/h.cpp|entropy/huffman_tables.h"
out=$(python3 "$script" "$tmp/side") && fail "an include into a stage beside it passed"
grep -q 'entropy/ is a stage beside syntax/' <<<"$out" || fail "the sideways include was not named: $out"

python3 "$script" "$root" >/dev/null || fail "the project's tree has an include that points the wrong way"
echo "check_includes_test: passed"
