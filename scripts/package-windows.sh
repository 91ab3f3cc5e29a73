#!/usr/bin/env bash
# Builds the Windows SDK zip, laid out as Windows libraries are:
#
#   bin/<machine>/rasterjpeg.dll, rasterjpeg.pdb       the DLL and its symbols
#   lib/<machine>/rasterjpeg.lib                       its import library
#   lib/<machine>/rasterjpeg_static.lib                the static library
#   lib/rasterjpeg.def                                 the DLL's exports
#   lib/cmake/rasterjpeg/rasterjpegConfig*.cmake       find_package(rasterjpeg)
#   include/rasterjpeg.h, LICENSE, README-windows.txt
#
# with <machine> x64 and arm64 (clang and lld-link, no C runtime, Control
# Flow Guard).
#
#   bash scripts/package-windows.sh [--x64 <tree>] [--arm64 <tree>] [--out <dir>]
#
# Without --x64/--arm64 it configures and builds the windows-x64 and
# windows-arm64 presets (build/windows-x64, build/windows-arm64); with them
# it packages trees already built. The zip lands in <dir> (default
# build/windows-sdk) as rasterjpeg-<version>-windows.zip. The same inputs
# give the same zip: entries in sorted order, every file dated to the
# commit (or SOURCE_DATE_EPOCH), fixed permissions, no extra fields.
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
    # --fresh: the compile flags of the toolchain file as it is, not of an
    # older cache.
    (cd "$source_dir" && cmake --preset "$1" --fresh >&2 && cmake --build --preset "$1" --parallel 4 >&2)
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
mkdir -p "$root/include" "$root/lib/cmake/rasterjpeg"
for machine in x64 arm64; do
    tree=$x64_tree
    [ "$machine" = arm64 ] && tree=$arm64_tree
    mkdir -p "$root/bin/$machine" "$root/lib/$machine"
    for file in rasterjpeg.dll rasterjpeg.pdb rasterjpeg.lib rasterjpeg_static.lib; do
        [ -f "$tree/$file" ] || { echo "package-windows: $tree/$file is missing" >&2; exit 1; }
    done
    cp "$tree/rasterjpeg.dll" "$tree/rasterjpeg.pdb" "$root/bin/$machine/"
    cp "$tree/rasterjpeg.lib" "$tree/rasterjpeg_static.lib" "$root/lib/$machine/"
done
cp "$source_dir/include/rasterjpeg.h" "$root/include/"
cp "$source_dir/cmake/rasterjpeg.def" "$root/lib/"
cp "$source_dir/LICENSE" "$root/"
cmake -DVERSION="$version" -DSOURCE_DIR="$source_dir" -DOUT_DIR="$root/lib/cmake/rasterjpeg" \
      -P "$source_dir/cmake/WindowsSdkPackage.cmake"

# Windows line endings: the file is read with Notepad as often as not.
sed 's/$/\r/' >"$root/README-windows.txt" <<EOF
rasterjpeg $version for Windows
==============================

Uncompressed raster in memory to a baseline JPEG stream, in one call:
Jpeg_EncodeStart, declared in include/rasterjpeg.h (C and C++).

Contents (<machine> is x64 or arm64)
  include/rasterjpeg.h                the API: parameter block, modes, status words
  bin/<machine>/rasterjpeg.dll        the DLL (one export: Jpeg_EncodeStart)
  bin/<machine>/rasterjpeg.pdb        its debug symbols
  lib/<machine>/rasterjpeg.lib        its import library
  lib/<machine>/rasterjpeg_static.lib the whole API as a static library
  lib/rasterjpeg.def                  the DLL's exports
  lib/cmake/rasterjpeg/               the CMake package
  LICENSE                             MIT licence

Both DLLs import nothing (no C runtime, no system DLL), allocate nothing,
start no threads and keep only a per-thread status word. They are built
with Control Flow Guard. Use the DLL that matches the process that loads
it: an ARM64 process (for example the print spooler on Windows on ARM)
cannot load the x64 DLL.

The static library holds every function the header declares (the DLL
exports Jpeg_EncodeStart alone). Define RASTERJPEG_STATIC before including
the header when you link it. It needs no C runtime either, only what every
one supplies: memcpy, memset and the thread-local storage index
(_tls_index) of the program. Its code carries Control Flow Guard's tables,
so a program linked with /guard:cf gets a complete table of call targets.

CMake
  find_package(rasterjpeg 1 REQUIRED)   # with -DCMAKE_PREFIX_PATH=<this folder>
  target_link_libraries(app PRIVATE rasterjpeg::rasterjpeg)         # the DLL
  target_link_libraries(app PRIVATE rasterjpeg::rasterjpeg_static)  # or static
  The machine follows the build (-A x64 or -A ARM64, or the compiler's
  target); -DRASTERJPEG_MACHINE=x64|arm64 overrides it. With CMake 3.21 or
  later, \$<TARGET_RUNTIME_DLLS:app> names the DLL to copy beside app.exe.

Linking by hand
  MSVC:     cl /I include app.c lib\\x64\\rasterjpeg.lib
            cl /I include /DRASTERJPEG_STATIC app.c lib\\x64\\rasterjpeg_static.lib
  clang-cl: the same with clang-cl, in a Visual Studio developer prompt
  mingw-w64 (also as a cross compiler on Linux):
            x86_64-w64-mingw32-gcc -I include app.c lib/x64/rasterjpeg.lib -o app.exe
            (the static library links the same way, with -DRASTERJPEG_STATIC)
  clang on Debian with mingw-w64 installed (its C runtime, GCC's support
  library, whose directory clang does not find by itself):
            clang --target=x86_64-w64-windows-gnu -fuse-ld=lld \\
                -L/usr/lib/gcc/x86_64-w64-mingw32/12-win32 \\
                -I include app.c lib/x64/rasterjpeg.lib -o app.exe
  (clang --target=x86_64-pc-windows-msvc needs Microsoft's C runtime and
  SDK libraries, which only a Visual Studio installation provides.)
  Or at run time: LoadLibraryW(L"rasterjpeg.dll") and
  GetProcAddress(module, "Jpeg_EncodeStart").
Put rasterjpeg.dll next to the program or the driver that loads it.

What has been proven: the x64 DLL and the x64 static library give
byte-identical results to the Linux build under Wine. The ARM64 DLL is
proven only under emulation: on AArch64 Linux under qemu, run by a minimal
PE loader of the tests; nothing here has run it on Windows on ARM. The
ARM64 import and static libraries are checked by linking only.

The parameter block is 48 bytes with fixed offsets (see the header); from
other languages, mirror it with explicit padding.
EOF

# Reproducible: one date for every entry (the commit's, in UTC, which is
# what zip's DOS times are read as here), fixed modes, names in byte order,
# no directory entries and no extra fields (-X: no uid, gid or Unix times).
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 1767225600)}
find "$root" -type d -exec chmod 755 {} +
find "$root" -type f -exec chmod 644 {} +
find "$root" -exec touch -h -d "@$epoch" {} +
rm -f "$out_dir/$name.zip"
(cd "$stage" && find "$name" -type f | LC_ALL=C sort |
    TZ=UTC zip -q -X -D -@ "$out_dir/$name.zip")
echo "$out_dir/$name.zip"
