#!/usr/bin/env bash
# Guest instructions of one AArch64 encode, ours against libjpeg-turbo's,
# counted under qemu-aarch64 by the project's own TCG plugin
# (bench/arm64/count_plugin.c): timings under emulation say nothing about
# the speed on hardware, instruction counts repeat exactly.
#
#   scripts/arm64-instructions.sh                    flower 4:2:0 q75
#   scripts/arm64-instructions.sh PNG 420|422|444|grey QUALITY
#   scripts/arm64-instructions.sh --symbols ...      also the top symbols of each run
#
# Four runs: our NEON level, our plain level, libjpeg-turbo's NEON code and
# its C code (JSIMD_FORCENONE=1), each one encode of the picture between two
# marker calls of bench/arm64/encode_once.cpp (after an uncounted encode).
# Each run's instructions are split by stage from the symbols they ran in:
# coder (Huffman coding and the bit packer), transform (DCT and quantiser,
# with libjpeg-turbo's sample conversion), read (colour conversion and
# chroma packing or downsampling), rest (MCU loops, headers, copies).
#
# Builds the library for AArch64 without tests into build/arm64-count
# (RASTERJPEG_ARM64_COUNT_DIR), the plugin with the host's cc and the driver
# statically with the cross g++ (qemu finds symbols only in the program's own
# ELF file). Needs qemu-user built with plugin support (Debian's is), the
# cross compiler and the arm64 libjpeg62-turbo-dev and libpng-dev
# (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

symbols=0
if [ "${1:-}" = "--symbols" ]; then
  symbols=1
  shift
fi
picture=${1:-}
layout=${2:-420}
quality=${3:-75}
if [ -z "$picture" ]; then
  picture=${RASTERJPEG_FLOWER:-$(dpkg -L libjxl-testdata 2>/dev/null | grep -m1 '/flower/flower\.png$' || true)}
  [ -n "$picture" ] || { echo "arm64-instructions: install libjxl-testdata or set RASTERJPEG_FLOWER" >&2; exit 2; }
fi
command -v qemu-aarch64 >/dev/null 2>&1 || { echo "arm64-instructions: qemu-aarch64 not found" >&2; exit 2; }

build=${RASTERJPEG_ARM64_COUNT_DIR:-build/arm64-count}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DRASTERJPEG_WERROR=ON -DRASTERJPEG_BUILD_TESTS=OFF \
  -DRASTERJPEG_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target rasterjpeg_static -j "${RASTERJPEG_JOBS:-4}" >"$build/build.log" ||
  { tail -n 30 "$build/build.log"; exit 1; }
cc -O2 -shared -fPIC -fvisibility=hidden -Wall -Wextra -Werror -o "$build/count_plugin.so" \
  bench/arm64/count_plugin.c
aarch64-linux-gnu-g++ -std=c++20 -O2 -static -Wall -Wextra -Werror -I. -Iinclude -Ibench \
  -o "$build/encode_once" bench/arm64/encode_once.cpp bench/bench_images.cpp \
  bench/turbo_encoder.cpp "$build/librasterjpeg.a" -ljpeg -lpng -lz -lm

echo "machine: $(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n1);" \
  "$(qemu-aarch64 --version | head -n1);" \
  "libjpeg-turbo $(dpkg-query -W -f='${Version}' libjpeg62-turbo-dev:arm64 2>/dev/null | sed 's/^[0-9]*://; s/-[^-]*$//');" \
  "rasterjpeg $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD 2>/dev/null || echo +changes)"
echo "picture: $picture $layout q$quality"

run() {  # name codec env...
  local name=$1 codec=$2
  shift 2
  local out=$build/count-$name.txt
  local line
  line=$(env "$@" qemu-aarch64 -L / \
    -plugin "$build/count_plugin.so,begin=rjcount_begin,end=rjcount_end,out=$out" \
    "$build/encode_once" "$codec" "$picture" "$layout" "$quality")
  awk -v name="$name" -v info="$line" '
    BEGIN { split(info, f, " "); bytes = f[2]; mcus = f[4]; blocks = f[6] }
    $1 == "windows" { if ($2 != 1) { print name ": " $2 " windows counted" > "/dev/stderr"; exit 1 }; next }
    $1 == "total" { total = $2; next }
    {
      s = $2
      if (s ~ /huff|encode_mcu|encode_one_block|emit_|EncodeMcu[A-Z][a-zA-Z]*(Write|Count)|EncodeMcu(Neon|Plain)|EncodeMcuAtOnce|MaskedCoder|NearTheEnd|BlockExact|Stuffed|BitPacker|ExactCoder/ && s !~ /EncodeMcus/)
        coder += $1
      else if (s ~ /fdct|quantize|convsamp|forward_DCT|Transform|ForwardDct|Quantize/)
        transform += $1
      else if (s ~ /ycc_convert|downsample|pre_process|sample_rows|ReadMcu|PackMcu|PackH[12]V[12]|ReadColor|ReadGr/)
        read += $1
      else
        rest += $1
    }
    END {
      printf "%-12s %7.2fM  coder %6.2fM (%3.0f/block)  transform %6.2fM (%3.0f/block)  read %6.2fM (%4.0f/MCU)  rest %5.2fM  %d bytes\n",
        name, total / 1e6, coder / 1e6, coder / blocks, transform / 1e6, transform / blocks,
        read / 1e6, read / mcus, rest / 1e6, bytes
    }' "$out"
  if [ $symbols -eq 1 ]; then sed -n '3,12p' "$out" | sed 's/^/    /'; fi
}

{
  run ours-neon ours-neon
  run turbo-neon turbo
  run ours-plain ours-plain
  run turbo-c turbo JSIMD_FORCENONE=1
} | tee "$build/counts.txt"
awk '{ v[$1] = $2 + 0 }
  END {
    printf "ratio: NEON %.3f (ours / libjpeg-turbo NEON), plain %.3f (ours / libjpeg-turbo C)\n",
      v["ours-neon"] / v["turbo-neon"], v["ours-plain"] / v["turbo-c"]
  }' "$build/counts.txt"
