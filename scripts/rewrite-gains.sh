#!/usr/bin/env bash
# The size and time of --optimize and --progressive against the library's
# own stream, on the bundled chart, a screenshot-like picture
# (scripts/make-screenshot.py) and the benchmark's photographs, at quality
# 75, 4:2:0. Each time is the median of RUNS runs of the command's -v
# figures: the library's encode (on one thread), and the rewriting on top
# of it.
#   scripts/rewrite-gains.sh [BUILD_DIR]     (default build/release)
# Prints a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${RUNS:-7}
command="$build/cli/rasterjpeg"
[ -x "$command" ] || { echo "rewrite-gains: build $command first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 scripts/make-screenshot.py "$work/screenshot.ppm"
photos=/usr/share/libjxl-testdata
images=(samples/chart.bmp "$work/screenshot.ppm" "$photos/jxl/flower/flower.png"
        "$photos/external/wesaturate/500px/cvo9xd_keong_macan_srgb8.png"
        "$photos/external/wesaturate/500px/tmshre_riaphotographs_srgb8.png"
        "$photos/external/wesaturate/500px/u76c0g_bliznaca_srgb8.png")

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# size, median encode ms, median rewrite ms of one image with options.
measure() {
  local image=$1; shift
  local encode=() rewrite=() line size=0
  for _ in $(seq "$runs"); do
    line=$("$command" -f -v --threads 1 "$@" -o "$work/out.jpg" "$image" 2>/dev/null)
    size=$(stat -c %s "$work/out.jpg")
    encode+=("$(sed -n 's/.*encoded in \([0-9.]*\) ms.*/\1/p' <<<"$line")")
    rewrite+=("$(sed -n 's/.* in \([0-9.]*\) ms$/\1/p' <<<"$line" | grep . || echo 0)")
  done
  echo "$size $(printf '%s\n' "${encode[@]}" | median) $(printf '%s\n' "${rewrite[@]}" | median)"
}

echo "| image | pixels | library | --optimize | --progressive | encode | + optimize | + progressive |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for image in "${images[@]}"; do
  [ -f "$image" ] || { echo "rewrite-gains: $image missing" >&2; continue; }
  read -r base encode _ < <(measure "$image")
  read -r optimal _ optimizeMs < <(measure "$image" --optimize)
  read -r progressive _ progressiveMs < <(measure "$image" --progressive)
  dims=$("$command" -f -v -o "$work/out.jpg" "$image" 2>/dev/null | sed -n 's/.*: \([0-9]*x[0-9]*\) .*/\1/p')
  awk -v name="$(basename "$image")" -v dims="$dims" -v b="$base" -v o="$optimal" \
      -v p="$progressive" -v e="$encode" -v om="$optimizeMs" -v pm="$progressiveMs" 'BEGIN {
    printf "| %s | %s | %d | %d (%.1f%%) | %d (%.1f%%) | %.2f ms | +%.2f ms (x%.1f) | +%.2f ms (x%.1f) |\n",
      name, dims, b, o, 100 * (o - b) / b, p, 100 * (p - b) / b, e, om, (e + om) / e, pm,
      (e + pm) / e }'
done
echo
echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), runs=$runs"
