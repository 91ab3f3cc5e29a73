#!/usr/bin/env bash
# Builds the Windows SDK zip: rasterjpeg.dll for x64 and ARM64 (clang and
# lld-link, no C runtime, Control Flow Guard), with per machine the import
# library rasterjpeg.lib and the debug symbols rasterjpeg.pdb, plus the
# module-definition file, the header, LICENSE and README-windows.txt.
#
#   bash scripts/package-windows.sh [--x64 <tree>] [--arm64 <tree>] [--out <dir>]
#
# Without --x64/--arm64 it configures and builds the windows-x64 and
# windows-arm64 presets (build/windows-x64, build/windows-arm64); with them
# it packages trees already built. The zip lands in <dir> (default
# build/windows-sdk) as rasterjpeg-<version>-windows.zip.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

x64_tree=
arm64_tree=
out_dir=$source_dir/build/windows-sdk
while [ $# -gt 0 ]; do
    case $1 in
    --x64) x64_tree=$2; shift 2 ;;
    --arm64) arm64_tree=$2; shift 2 ;;
    --out) out_dir=$2; shift 2 ;;
    *) echo "usage: package-windows.sh [--x64 <tree>] [--arm64 <tree>] [--out <dir>]" >&2; exit 2 ;;
    esac
done

build_preset() {  # preset: builds it, prints its tree
    (cd "$source_dir" && cmake --preset "$1" >&2 && cmake --build --preset "$1" --parallel 4 >&2)
    echo "$source_dir/build/$1"
}
[ -n "$x64_tree" ] || x64_tree=$(build_preset windows-x64)
[ -n "$arm64_tree" ] || arm64_tree=$(build_preset windows-arm64)

version=$(sed -n 's/^project(rasterjpeg VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || { echo "package-windows: no version in CMakeLists.txt" >&2; exit 1; }
for file in "$source_dir/LICENSE" "$source_dir/include/rasterjpeg.h" "$source_dir/cmake/rasterjpeg.def"; do
    [ -f "$file" ] || { echo "package-windows: $file is missing" >&2; exit 1; }
done

name=rasterjpeg-$version-windows
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/$name
mkdir -p "$root/include" "$root/x64" "$root/arm64"
for machine in x64 arm64; do
    tree=$x64_tree
    [ "$machine" = arm64 ] && tree=$arm64_tree
    for file in rasterjpeg.dll rasterjpeg.lib rasterjpeg.pdb; do
        [ -f "$tree/$file" ] || { echo "package-windows: $tree/$file is missing" >&2; exit 1; }
        cp "$tree/$file" "$root/$machine/"
    done
done
cp "$source_dir/include/rasterjpeg.h" "$root/include/"
cp "$source_dir/cmake/rasterjpeg.def" "$source_dir/LICENSE" "$root/"

# Windows line endings: the file is read with Notepad as often as not.
sed 's/$/\r/' >"$root/README-windows.txt" <<EOF
rasterjpeg $version for Windows
==============================

Uncompressed raster in memory to a baseline JPEG stream, in one call:
Jpeg_EncodeStart, declared in include/rasterjpeg.h (C and C++).

Contents
  include/rasterjpeg.h   the API: parameter block, modes, status words
  x64/rasterjpeg.dll     64-bit x86 (x64) DLL
  x64/rasterjpeg.lib     its import library (MSVC, clang-cl, lld-link, mingw)
  x64/rasterjpeg.pdb     its debug symbols
  arm64/...              the same for Windows on ARM64
  rasterjpeg.def         the DLL's exports (one: Jpeg_EncodeStart)
  LICENSE                MIT licence

Both DLLs import nothing (no C runtime, no system DLL), allocate nothing,
start no threads and keep only a per-thread status word. They are built
with Control Flow Guard. Use the DLL that matches the process that loads
it: an ARM64 process (for example the print spooler on Windows on ARM)
cannot load the x64 DLL.

Linking
  MSVC:   cl /I include app.c x64\\rasterjpeg.lib
  clang:  clang --target=x86_64-pc-windows-msvc -I include app.c x64/rasterjpeg.lib
  mingw:  x86_64-w64-mingw32-gcc -I include app.c x64/rasterjpeg.lib
  Or at run time: LoadLibraryW(L"rasterjpeg.dll") and
  GetProcAddress(module, "Jpeg_EncodeStart").
Put rasterjpeg.dll next to the program or the driver that loads it.

What has been proven: the x64 DLL gives byte-identical results to the
Linux build under Wine; the ARM64 DLL does so on AArch64 Linux under qemu
emulation, run by a minimal PE loader, not yet on Windows on ARM itself.

The parameter block is 48 bytes with fixed offsets (see the header); from
other languages, mirror it with explicit padding.
EOF

rm -f "$out_dir/$name.zip"
(cd "$stage" && zip -q -X -r "$out_dir/$name.zip" "$name")
echo "$out_dir/$name.zip"
