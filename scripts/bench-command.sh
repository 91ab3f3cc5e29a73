#!/usr/bin/env bash
# The rasterjpeg command as a whole process against its peers: cjpeg
# (libjpeg-turbo) on PPM and 24-bit BMP, ImageMagick's convert on one thread
# on PNG, all at quality 75 with 4:2:0, on the flower photograph and the
# synthetic A4 page of bench/bench_images.h. Not a test: it prints a table.
#
#   scripts/bench-command.sh [--runs N] [--baseline PATH] [--args "OPTIONS"]
#
# --baseline adds another rasterjpeg binary (an older build) to every row;
# --args gives this build's rasterjpeg more options (say "--threads 1").
# Each round runs every command of a row once, in a new random order, so
# that the machine's drift hits all of them alike; the table gives the
# median time over the rounds (start to exit, measured around each process)
# and the largest peak resident set (/usr/bin/time's %M). Outputs go to a
# memory file system, so that no one pays for the disk.
#
# Writes build/bench-command/table.md and prints it.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=11
baseline=""
args=""
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    --args) args=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--baseline PATH] [--args OPTIONS]" >&2; exit 2 ;;
  esac
done

need=(libjpeg-turbo-progs imagemagick time libjxl-testdata libbenchmark-dev libpng-dev)
missing=()
for pkg in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench-command: installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# ImageMagick's own program, not whatever else is called convert on PATH.
magick=/usr/bin/convert-im6.q16
[ -x "$magick" ] || magick=/usr/bin/convert

build=build/bench-command
mkdir -p "$build"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
cmake --preset release >/dev/null
cmake --build --preset release --target rasterjpeg_cli -j "$jobs" >"$build/build.log"
cmake --preset bench >/dev/null
cmake --build --preset bench --target write_command_inputs -j "$jobs" >>"$build/build.log"
ours=$(realpath build/release/cli/rasterjpeg)

flower=${RASTERJPEG_FLOWER:-/usr/share/libjxl-testdata/jxl/flower/flower.png}
in=$build/inputs
mkdir -p "$in"
if [ ! -s "$in/page.png" ]; then
  build/bench/bench/write_command_inputs "$flower" "$in"
  cp "$flower" "$in/flower.png"
  "$magick" "$in/page.ppm" "$in/page.png"
fi

out=$(mktemp -d /dev/shm/rj-bench-XXXXXX)
trap 'rm -rf "$out"' EXIT

# One run of a command line: "milliseconds peak-KiB".
run_once() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$out/rss" "$@" >/dev/null 2>"$out/err" || {
    cat "$out/err" >&2
    return 1
  }
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(cat "$out/rss")"
}

table=$build/table.md
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
model=$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n1)
{
  echo "machine: ${model:-unknown CPU}; rasterjpeg $commit${args:+ ($args)}; $(cjpeg -version 2>&1 | head -n1); $("$magick" -version | head -n1 | sed 's/^Version: //'); $runs rounds; $(date -u +%Y-%m-%d)"
  echo
  if [ -n "$baseline" ]; then
    echo "| input | peer | peer ms | before ms | after ms | after / peer | peer MiB | before MiB | after MiB |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
  else
    echo "| input | peer | peer ms | rasterjpeg ms | rasterjpeg / peer | peer MiB | rasterjpeg MiB |"
    echo "|---|---|---:|---:|---:|---:|---:|"
  fi
} >"$table"

for input in flower.ppm page.ppm flower.bmp page.bmp flower.png page.png; do
  case $input in
    *.png) peer=(env MAGICK_THREAD_LIMIT=1 "$magick" -limit thread 1 "$in/$input" -quality 75
                 -sampling-factor 2x2 "$out/peer.jpg")
           peerName="convert (1 thread)" ;;
    *) peer=(cjpeg -quality 75 -outfile "$out/peer.jpg" "$in/$input")
       peerName=cjpeg ;;
  esac
  names=(peer after)
  [ -n "$baseline" ] && names+=(before)
  declare -A times=() peaks=()
  for ((round = 0; round < runs; round++)); do
    for name in $(printf '%s\n' "${names[@]}" | shuf); do
      case $name in
        peer) result=$(run_once "${peer[@]}") ;;
        # shellcheck disable=SC2086  # the options split into words
        after) result=$(run_once "$ours" $args -q 75 -f -o "$out/after.jpg" "$in/$input") ;;
        before) result=$(run_once "$baseline" -q 75 -f -o "$out/before.jpg" "$in/$input") ;;
      esac
      times[$name]+="${result% *} "
      peak=${result#* }
      [ "${peaks[$name]:-0}" -ge "$peak" ] || peaks[$name]=$peak
    done
  done
  median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'; }
  mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
  p=$(echo "${times[peer]}" | median)
  a=$(echo "${times[after]}" | median)
  ratio=$(awk -v a="$a" -v p="$p" 'BEGIN { printf "%.2f", a / p }')
  if [ -n "$baseline" ]; then
    b=$(echo "${times[before]}" | median)
    echo "| $input | $peerName | $p | $b | $a | $ratio | $(mib "${peaks[peer]}") | $(mib "${peaks[before]}") | $(mib "${peaks[after]}") |" >>"$table"
  else
    echo "| $input | $peerName | $p | $a | $ratio | $(mib "${peaks[peer]}") | $(mib "${peaks[after]}") |" >>"$table"
  fi
  unset times peaks
done
cat "$table"
