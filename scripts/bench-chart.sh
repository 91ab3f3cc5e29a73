#!/usr/bin/env bash
# Draws the benchmark's ratios (our time / libjpeg-turbo's, lower is better)
# as grouped bars, one group per case and one bar per CPU level, with the
# break-even line at 1.
#
#   scripts/bench-chart.sh [CSV] [OUT.png|OUT.svg]
#
# CSV defaults to build/bench/bench.csv (written by scripts/bench.sh), OUT to
# docs/bench-ratios.png. Needs gnuplot (Debian: gnuplot-nox).
set -euo pipefail
cd "$(dirname "$0")/.."

csv=${1:-build/bench/bench.csv}
out=${2:-docs/bench-ratios.png}
[ -f "$csv" ] || { echo "bench-chart: no $csv (run scripts/bench.sh first)" >&2; exit 1; }
command -v gnuplot >/dev/null 2>&1 || { echo "bench-chart: gnuplot not found (install gnuplot-nox)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One row per case, one column per level in the CSV's order; a missing
# ratio is "-", which gnuplot skips.
awk -F, -v form=tsv -f scripts/ratio-table.awk "$csv" >"$work/table.tsv"
levels=$(head -n1 "$work/table.tsv" | awk -F'\t' '{print NF - 1}')
# The machine line of the bench.md beside the CSV, when there is one.
machine=""
md=$(dirname "$csv")/bench.md
[ -f "$md" ] && machine=$(sed -n 's/^machine: //p' "$md" | head -n1)

case $out in
  *.svg) terminal='svg size 960,540 dynamic font "sans,12" background rgb "white"' ;;
  *) terminal='pngcairo size 960,540 font "sans,11" background rgb "white"' ;;
esac
mkdir -p "$(dirname "$out")"
gnuplot <<EOF
set terminal $terminal
set output "$out"
set datafile separator "\t"
set datafile missing "-"
set title "rasterjpeg time / libjpeg-turbo time at the matching CPU level (lower is better)"
set label 1 "${machine:-}" at screen 0.01, screen 0.02 font "sans,9"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key above horizontal
set grid ytics
set yrange [0:*]
set ylabel "time ratio"
set xtics rotate by -35 font "sans,10" noenhanced
set bmargin 10
set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead lc rgb "#cc0000" lw 2 dt 2
plot for [i=2:$((levels + 1))] "$work/table.tsv" using i:xtic(1) title columnheader(i)
EOF
echo "bench-chart: wrote $out"
