#!/usr/bin/env bash
# The Windows SDK zip, used as a customer would use it:
#  - scripts/package-windows.sh packs the two clang-built trees; packed
#    again from copies of the trees with other file dates, it gives the same
#    bytes (reproducible zip);
#  - the zip unpacks to exactly the files of its layout (bin/, lib/,
#    include/, the CMake package), the binaries those the trees built;
#  - each PDB is the one its DLL names (same GUID and age);
#  - sdk_consumer.c compiles against the unpacked header with clang for
#    x86_64-pc-windows-msvc under -Wall -Wextra -Wpedantic -Werror, links
#    with lld-link against the unpacked lib/x64/rasterjpeg.lib (no C
#    runtime: its own entry point and a KERNEL32 import library made here
#    by llvm-dlltool), and links with mingw-w64's GNU ld against the same
#    .lib;
#  - the same program, built with RASTERJPEG_STATIC, links with lld-link
#    against lib/x64/rasterjpeg_static.lib and no C runtime (the DLL glue
#    object of the x64 tree stands in for the runtime's TLS directory,
#    memcpy and memset) and imports nothing but KERNEL32; likewise for
#    ARM64 against lib/arm64 (link only);
#  - a CMake project (sdk_cmake_consumer/) configured for Windows with
#    cmake/toolchain-clang-windows.cmake finds the package, builds one
#    program against rasterjpeg::rasterjpeg and one against
#    rasterjpeg::rasterjpeg_static (mingw-w64's C runtime, lld), and
#    copies the DLL beside the first from the imported target;
#  - every program runs under Wine (the DLL ones next to the unpacked
#    DLL) and writes the bytes the same source writes on Linux against the
#    shared library.
#   check_sdk_package.sh <source dir> <x64 tree> <arm64 tree> <work dir> <linux consumer> [emulator...]
set -euo pipefail

source_dir=$1
x64_tree=$2
arm64_tree=$3
work=$4
linux_consumer=$5
emulator=("${@:6}")

skip() {
    echo "skipped: $*"
    exit 77
}
tool() {  # the first of the names that exists
    local name
    for name in "$@"; do
        command -v "$name" && return 0
    done
    return 1
}
clang=$(tool clang clang-14) || skip "no clang"
lld_link=$(tool lld-link lld-link-14) || skip "no lld-link (install lld)"
dlltool=$(tool llvm-dlltool llvm-dlltool-14) || skip "no llvm-dlltool (install llvm)"
readobj=$(tool llvm-readobj llvm-readobj-14) || skip "no llvm-readobj (install llvm)"
pdbutil=$(tool llvm-pdbutil llvm-pdbutil-14) || skip "no llvm-pdbutil (install llvm)"
command -v zip >/dev/null && command -v unzip >/dev/null || skip "no zip and unzip"
wine=$(tool wine wine64 /usr/lib/wine/wine64) || skip "Wine is not installed (install wine64 wine)"
mingw_cc=$(tool x86_64-w64-mingw32-gcc-win32 x86_64-w64-mingw32-gcc || true)
for tree in "$x64_tree" "$arm64_tree"; do
    [ -f "$tree/rasterjpeg.dll" ] || { echo "FAIL: no DLL in $tree (did the clang DLL builds fail?)"; exit 1; }
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

rm -rf "$work"
mkdir -p "$work"
zip_file=$(bash "$source_dir/scripts/package-windows.sh" --x64 "$x64_tree" --arm64 "$arm64_tree" \
           --out "$work/out" | tail -n 1)
echo "package: $zip_file"
unzip -q "$zip_file" -d "$work/unpacked"
sdk=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)

# -- Reproducible: the same inputs, copied at another time with other file
# dates, pack to the same bytes.
for machine in x64 arm64; do
    tree=$x64_tree
    [ "$machine" = arm64 ] && tree=$arm64_tree
    mkdir -p "$work/copy-$machine"
    cp "$tree"/rasterjpeg.{dll,pdb,lib} "$tree/rasterjpeg_static.lib" "$work/copy-$machine/"
    touch -d '2001-02-03 04:05:06' "$work/copy-$machine"/*
done
again=$(bash "$source_dir/scripts/package-windows.sh" --x64 "$work/copy-x64" --arm64 "$work/copy-arm64" \
        --out "$work/again" | tail -n 1)
cmp -s "$zip_file" "$again" && pass "packed again from copies dated otherwise: the same $(wc -c <"$zip_file") bytes" ||
    fail "two packings of the same files differ: $(cmp "$zip_file" "$again" 2>&1 | head -n 1)"

# -- Contents
listing=$(cd "$sdk" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
expected="LICENSE README-windows.txt bin/arm64/rasterjpeg.dll bin/arm64/rasterjpeg.pdb \
bin/x64/rasterjpeg.dll bin/x64/rasterjpeg.pdb include/rasterjpeg.h lib/arm64/rasterjpeg.lib \
lib/arm64/rasterjpeg_static.lib lib/cmake/rasterjpeg/rasterjpegConfig.cmake \
lib/cmake/rasterjpeg/rasterjpegConfigVersion.cmake lib/rasterjpeg.def lib/x64/rasterjpeg.lib \
lib/x64/rasterjpeg_static.lib "
[ "$listing" = "$expected" ] && pass "the zip holds $(wc -w <<<"$listing") files: $listing" ||
    fail "the zip holds: $listing"
cmp -s "$sdk/include/rasterjpeg.h" "$source_dir/include/rasterjpeg.h" &&
    cmp -s "$sdk/LICENSE" "$source_dir/LICENSE" &&
    pass "header and LICENSE are the tree's" || fail "header or LICENSE differ from the tree's"
grep -q 'MIT' "$sdk/LICENSE" && pass "LICENSE is the MIT licence" || fail "LICENSE does not name MIT"
for machine in x64 arm64; do
    tree=$x64_tree
    [ "$machine" = arm64 ] && tree=$arm64_tree
    for file in bin/$machine/rasterjpeg.dll bin/$machine/rasterjpeg.pdb lib/$machine/rasterjpeg.lib \
                lib/$machine/rasterjpeg_static.lib; do
        cmp -s "$sdk/$file" "$tree/${file##*/}" || fail "$file is not the one built in $tree"
    done
    # The CodeView record: GUID bytes in file order, the first three
    # fields little-endian as the PDB prints them.
    record=$("$readobj" --coff-debug-directory "$sdk/bin/$machine/rasterjpeg.dll")
    read -r -a bytes <<<"$(sed -n 's/.*PDBGUID: (\(.*\))/\1/p' <<<"$record")"
    dll_age=$(awk '$1 == "PDBAge:" {print $2; exit}' <<<"$record")
    dll_guid=
    if [ ${#bytes[@]} -eq 16 ]; then
        b=("${bytes[@]}")
        dll_guid="{${b[3]}${b[2]}${b[1]}${b[0]}-${b[5]}${b[4]}-${b[7]}${b[6]}-${b[8]}${b[9]}-${b[10]}${b[11]}${b[12]}${b[13]}${b[14]}${b[15]}}"
    fi
    summary=$("$pdbutil" dump -summary "$sdk/bin/$machine/rasterjpeg.pdb")
    pdb_guid=$(awk '$1 == "GUID:" {print $2; exit}' <<<"$summary")
    pdb_age=$(awk '$1 == "Age:" {print $2; exit}' <<<"$summary")
    [ -n "$dll_guid" ] && [ "$dll_guid" = "$pdb_guid" ] && [ "$dll_age" = "$pdb_age" ] &&
        pass "bin/$machine/rasterjpeg.pdb is the one its DLL names ($pdb_guid, age $pdb_age)" ||
        fail "$machine: DLL names PDB ${dll_guid:-?} age ${dll_age:-?}, the PDB is ${pdb_guid:-?} age ${pdb_age:-?}"
done

# -- A C program against the SDK
cd "$work"
consumer_src=$source_dir/tests/windows/sdk_consumer.c
strict=(-std=c11 -O2 -Wall -Wextra -Wpedantic -Werror -DSDK_CONSUMER_NO_CRT -I "$sdk/include")
if "$clang" --target=x86_64-pc-windows-msvc "${strict[@]}" -c "$consumer_src" -o consumer.obj &&
   "$clang" --target=x86_64-pc-windows-msvc "${strict[@]}" -DRASTERJPEG_STATIC -c "$consumer_src" \
        -o consumer-static.obj; then
    pass "the header compiles cleanly for x86_64-pc-windows-msvc (-Wall -Wextra -Wpedantic -Werror)"
else
    fail "sdk_consumer.c does not compile cleanly against the header"
fi
printf 'LIBRARY kernel32.dll\nEXPORTS\n    GetStdHandle\n    WriteFile\n    ExitProcess\n' >kernel32.def
"$dlltool" -m i386:x86-64 -d kernel32.def -l kernel32.lib
mkdir -p run
if "$lld_link" /nologo /nodefaultlib /entry:Start /subsystem:console /out:run/consumer.exe \
        consumer.obj "$sdk/lib/x64/rasterjpeg.lib" kernel32.lib; then
    pass "lld-link links it against lib/x64/rasterjpeg.lib"
else
    fail "lld-link cannot link against lib/x64/rasterjpeg.lib"
fi
# The static library with no C runtime: what a runtime would give (the TLS
# directory for the status word, memcpy, memset) comes from the DLL's own
# glue object; the program must then import KERNEL32 alone.
static_imports() { "$readobj" --coff-imports "$1" | awk '$1 == "Name:" {print $2}' | tr '\n' ' '; }
glue=CMakeFiles/rj_dll_entry.dir/platform/windows/dll_entry.cpp.obj
if "$lld_link" /nologo /nodefaultlib /entry:Start /subsystem:console /out:run/consumer_static_lld.exe \
        consumer-static.obj "$sdk/lib/x64/rasterjpeg_static.lib" "$x64_tree/$glue" kernel32.lib &&
   [ "$(static_imports run/consumer_static_lld.exe)" = "kernel32.dll " ]; then
    pass "lld-link links it against lib/x64/rasterjpeg_static.lib with no C runtime, importing KERNEL32 alone"
else
    fail "lld-link cannot link against lib/x64/rasterjpeg_static.lib (or the program imports more than KERNEL32)"
fi
# The ARM64 import library links the same program for Windows on ARM64
# (it cannot run here; its import table must name the DLL's export).
"$dlltool" -m arm64 -d kernel32.def -l kernel32-arm64.lib
if "$clang" --target=aarch64-pc-windows-msvc "${strict[@]}" -c "$consumer_src" -o consumer-arm64.obj &&
   "$lld_link" /nologo /machine:arm64 /nodefaultlib /entry:Start /subsystem:console \
        /out:consumer-arm64.exe consumer-arm64.obj "$sdk/lib/arm64/rasterjpeg.lib" kernel32-arm64.lib &&
   imported=$("$readobj" --coff-imports consumer-arm64.exe |
              awk '$1 == "Name:" {d = $2 == "rasterjpeg.dll"} d && $1 == "Symbol:" {print $2}') &&
   [ "$imported" = Jpeg_EncodeStart ] &&
   grep -q 'IMAGE_FILE_MACHINE_ARM64' <<<"$("$readobj" --file-headers consumer-arm64.exe)"; then
    pass "lld-link links it for ARM64 against lib/arm64/rasterjpeg.lib, importing Jpeg_EncodeStart"
else
    fail "the ARM64 program does not link against lib/arm64/rasterjpeg.lib or import Jpeg_EncodeStart"
fi
if "$clang" --target=aarch64-pc-windows-msvc "${strict[@]}" -DRASTERJPEG_STATIC -c "$consumer_src" \
        -o consumer-static-arm64.obj &&
   "$lld_link" /nologo /machine:arm64 /nodefaultlib /entry:Start /subsystem:console \
        /out:consumer-static-arm64.exe consumer-static-arm64.obj "$sdk/lib/arm64/rasterjpeg_static.lib" \
        "$arm64_tree/$glue" kernel32-arm64.lib &&
   [ "$(static_imports consumer-static-arm64.exe)" = "kernel32.dll " ]; then
    pass "lld-link links it for ARM64 against lib/arm64/rasterjpeg_static.lib, importing KERNEL32 alone"
else
    fail "the ARM64 program does not link against lib/arm64/rasterjpeg_static.lib"
fi

# -- The CMake package, from a project configured with the clang toolchain.
programs=(consumer.exe consumer_static_lld.exe)
if cmake -G Ninja -S "$source_dir/tests/windows/sdk_cmake_consumer" -B cmake-consumer \
         -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-clang-windows.cmake" \
         -DCMAKE_BUILD_TYPE=Release -Drasterjpeg_DIR="$sdk/lib/cmake/rasterjpeg" >cmake-consumer.log 2>&1 &&
   cmake --build cmake-consumer >>cmake-consumer.log 2>&1 &&
   [ -f cmake-consumer/rasterjpeg.dll ] && cmp -s cmake-consumer/rasterjpeg.dll "$sdk/bin/x64/rasterjpeg.dll" &&
   grep -q "rasterjpeg $(sed -n 's/^project(rasterjpeg VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt") for x64" \
        cmake-consumer.log; then
    pass "find_package(rasterjpeg) with the clang toolchain: both programs built, the DLL copied beside them"
    cp cmake-consumer/consumer_dll.exe cmake-consumer/consumer_static.exe run/
    programs+=(consumer_dll.exe consumer_static.exe)
    [ "$(static_imports run/consumer_static.exe | tr 'A-Z' 'a-z')" = "kernel32.dll msvcrt.dll " ] ||
        fail "the program against rasterjpeg::rasterjpeg_static imports $(static_imports run/consumer_static.exe)"
else
    fail "the CMake consumer did not configure or build:"$'\n'"$(tail -n 30 cmake-consumer.log)"
fi
# The package's choice of machine: the ARM64 toolchain gets the arm64
# files (configured only: there is no ARM64 C runtime here to link with),
# and a machine the SDK does not have is refused with the reason.
configure_consumer() {  # build dir, cmake arguments...
    local dir=$1
    shift
    cmake -G Ninja -S "$source_dir/tests/windows/sdk_cmake_consumer" -B "$dir" \
          -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-clang-windows.cmake" \
          -Drasterjpeg_DIR="$sdk/lib/cmake/rasterjpeg" "$@" 2>&1
}
arm64_log=$(configure_consumer cmake-consumer-arm64 -DRASTERJPEG_WINDOWS_ARCH=aarch64 || true)
grep -qF "for arm64: $sdk/bin/arm64/rasterjpeg.dll $sdk/lib/arm64/rasterjpeg.lib $sdk/lib/arm64/rasterjpeg_static.lib" \
    <<<"$arm64_log" && pass "for an ARM64 target the package names bin/arm64 and lib/arm64" ||
    fail "for an ARM64 target the package chose otherwise:"$'\n'"$(grep -i rasterjpeg <<<"$arm64_log" | head -n 5)"
x86_log=$(configure_consumer cmake-consumer-x86 -DRASTERJPEG_MACHINE=x86) &&
    fail "the package accepted machine x86" ||
    { grep -q "ships x64 and ARM64 libraries, not 'x86'" <<<"$x86_log" &&
          pass "machine x86 is refused with the reason" ||
          fail "machine x86 refused without the reason:"$'\n'"$(tail -n 8 <<<"$x86_log")"; }

if [ -n "$mingw_cc" ]; then
    if "$mingw_cc" -std=c11 -O2 -Wall -Wextra -Werror -DSDK_CONSUMER_NO_CRT -I "$sdk/include" \
            "$consumer_src" "$sdk/lib/x64/rasterjpeg.lib" \
            -nostdlib -e Start -lkernel32 -o run/consumer_mingw.exe; then
        pass "mingw-w64 GCC links it against lib/x64/rasterjpeg.lib"
        programs+=(consumer_mingw.exe)
    else
        fail "mingw-w64 GCC cannot link against lib/x64/rasterjpeg.lib"
    fi
else
    echo "skipped: the mingw-w64 link (no x86_64-w64-mingw32-gcc)"
fi
cp "$sdk/bin/x64/rasterjpeg.dll" run/

"${emulator[@]}" "$linux_consumer" >linux.out
echo "the Linux build wrote $(wc -c <linux.out) bytes"

export WINEPREFIX=$work/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=${HOME:-$work}
unset DISPLAY WAYLAND_DISPLAY
wineserver=$(tool wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver || true)
trap '[ -z "$wineserver" ] || "$wineserver" -k >/dev/null 2>&1 || true' EXIT
# A new prefix is set up first, and the programs start only when that is
# done: one started while wineboot is still filling a new prefix can fail to
# load kernel32.dll (seen on a loaded machine).
timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || true
[ -z "$wineserver" ] || timeout 300 "$wineserver" -w || true
for program in "${programs[@]}"; do
    [ -f "run/$program" ] || continue
    code=0
    (cd run && timeout 300 "$wine" "$program" >"../$program.out") || code=$?
    if [ "$code" -ne 0 ]; then
        fail "$program exited with status $code under Wine"
    elif cmp -s "$program.out" linux.out; then
        pass "$program under Wine wrote the Linux build's $(wc -c <linux.out) bytes"
    else
        fail "$program under Wine wrote other bytes than the Linux build ($(cmp "$program.out" linux.out 2>&1 | head -n 1))"
    fi
done

if [ "$failures" -eq 0 ]; then
    echo "check_sdk_package: the SDK zip passed every check"
    exit 0
fi
echo "check_sdk_package: $failures check(s) failed"
exit 1
