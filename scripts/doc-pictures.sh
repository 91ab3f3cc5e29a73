#!/usr/bin/env bash
# Redraws docs/subsampling-zoom.png: the red lettering of the sample chart,
# enlarged six times with no smoothing, as it is in the source, encoded at
# 4:4:4 and encoded at 4:2:0 (both at quality 90, so what differs is the
# chroma sampling that -s chooses). Uses the built command (the release
# preset; built here when missing) and ImageMagick's convert.
#
#   scripts/doc-pictures.sh
set -euo pipefail
cd "$(dirname "$0")/.."

command -v convert >/dev/null 2>&1 || { echo "doc-pictures: convert not found (install imagemagick)" >&2; exit 1; }
cmd=build/release/cli/rasterjpeg
if [ ! -x "$cmd" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target rasterjpeg_cli
fi
font=$(fc-match -f '%{file}' sans 2>/dev/null || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cmd" -f -q 90 -s 444 -o "$work/444.jpg" samples/chart.bmp
"$cmd" -f -q 90 -s 420 -o "$work/420.jpg" samples/chart.bmp
panels=()
for pair in "samples/chart.bmp|source" "$work/444.jpg|-s 444" "$work/420.jpg|-s 420 (default)"; do
  file=${pair%%|*} label=${pair#*|}
  n=${#panels[@]}
  # The digits 0123456789 in dark red on white, 60 x 22 pixels.
  convert "$file" -crop 60x22+12+381 +repage -filter point -resize 600% \
    -background white -gravity north -splice 0x30 ${font:+-font "$font"} -pointsize 18 \
    -annotate +0+5 "$label" -bordercolor white -border 6 "$work/panel-$n.png"
  panels+=("$work/panel-$n.png")
done
convert "${panels[@]}" +append -strip docs/subsampling-zoom.png
echo "doc-pictures: wrote docs/subsampling-zoom.png"
