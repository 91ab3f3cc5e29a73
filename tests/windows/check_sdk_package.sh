#!/usr/bin/env bash
# The Windows SDK zip, used as a customer would use it:
#  - scripts/package-windows.sh packs the two clang-built trees;
#  - the zip unpacks to exactly the files its README lists;
#  - each PDB is the one its DLL names (same GUID and age);
#  - sdk_consumer.c compiles against the unpacked header with clang for
#    x86_64-pc-windows-msvc under -Wall -Wextra -Wpedantic -Werror, links
#    with lld-link against the unpacked x64 rasterjpeg.lib (no C runtime:
#    its own entry point and a KERNEL32 import library made here by
#    llvm-dlltool), and links with mingw-w64's GNU ld against the same .lib;
#  - both programs run under Wine next to the unpacked DLL and write the
#    bytes the same source writes on Linux against the shared library.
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

# -- Contents
listing=$(cd "$sdk" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
expected="LICENSE README-windows.txt arm64/rasterjpeg.dll arm64/rasterjpeg.lib arm64/rasterjpeg.pdb \
include/rasterjpeg.h rasterjpeg.def x64/rasterjpeg.dll x64/rasterjpeg.lib x64/rasterjpeg.pdb "
[ "$listing" = "$expected" ] && pass "the zip holds $(wc -w <<<"$listing") files: $listing" ||
    fail "the zip holds: $listing"
cmp -s "$sdk/include/rasterjpeg.h" "$source_dir/include/rasterjpeg.h" &&
    cmp -s "$sdk/LICENSE" "$source_dir/LICENSE" &&
    pass "header and LICENSE are the tree's" || fail "header or LICENSE differ from the tree's"
grep -q 'MIT' "$sdk/LICENSE" && pass "LICENSE is the MIT licence" || fail "LICENSE does not name MIT"
for machine in x64 arm64; do
    tree=$x64_tree
    [ "$machine" = arm64 ] && tree=$arm64_tree
    cmp -s "$sdk/$machine/rasterjpeg.dll" "$tree/rasterjpeg.dll" ||
        fail "$machine/rasterjpeg.dll is not the one built in $tree"
    # The CodeView record: GUID bytes in file order, the first three
    # fields little-endian as the PDB prints them.
    record=$("$readobj" --coff-debug-directory "$sdk/$machine/rasterjpeg.dll")
    read -r -a bytes <<<"$(sed -n 's/.*PDBGUID: (\(.*\))/\1/p' <<<"$record")"
    dll_age=$(awk '$1 == "PDBAge:" {print $2; exit}' <<<"$record")
    dll_guid=
    if [ ${#bytes[@]} -eq 16 ]; then
        b=("${bytes[@]}")
        dll_guid="{${b[3]}${b[2]}${b[1]}${b[0]}-${b[5]}${b[4]}-${b[7]}${b[6]}-${b[8]}${b[9]}-${b[10]}${b[11]}${b[12]}${b[13]}${b[14]}${b[15]}}"
    fi
    summary=$("$pdbutil" dump -summary "$sdk/$machine/rasterjpeg.pdb")
    pdb_guid=$(awk '$1 == "GUID:" {print $2; exit}' <<<"$summary")
    pdb_age=$(awk '$1 == "Age:" {print $2; exit}' <<<"$summary")
    [ -n "$dll_guid" ] && [ "$dll_guid" = "$pdb_guid" ] && [ "$dll_age" = "$pdb_age" ] &&
        pass "$machine/rasterjpeg.pdb is the one its DLL names ($pdb_guid, age $pdb_age)" ||
        fail "$machine: DLL names PDB ${dll_guid:-?} age ${dll_age:-?}, the PDB is ${pdb_guid:-?} age ${pdb_age:-?}"
done

# -- A C program against the SDK
cd "$work"
if "$clang" --target=x86_64-pc-windows-msvc -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror \
        -I "$sdk/include" -c "$source_dir/tests/windows/sdk_consumer.c" -o consumer.obj; then
    pass "the header compiles cleanly for x86_64-pc-windows-msvc (-Wall -Wextra -Wpedantic -Werror)"
else
    fail "sdk_consumer.c does not compile cleanly against the header"
fi
printf 'LIBRARY kernel32.dll\nEXPORTS\n    GetStdHandle\n    WriteFile\n    ExitProcess\n' >kernel32.def
"$dlltool" -m i386:x86-64 -d kernel32.def -l kernel32.lib
mkdir -p run
if "$lld_link" /nologo /nodefaultlib /entry:Start /subsystem:console /out:run/consumer.exe \
        consumer.obj "$sdk/x64/rasterjpeg.lib" kernel32.lib; then
    pass "lld-link links it against x64/rasterjpeg.lib"
else
    fail "lld-link cannot link against x64/rasterjpeg.lib"
fi
# The ARM64 import library links the same program for Windows on ARM64
# (it cannot run here; its import table must name the DLL's export).
"$dlltool" -m arm64 -d kernel32.def -l kernel32-arm64.lib
if "$clang" --target=aarch64-pc-windows-msvc -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror \
        -I "$sdk/include" -c "$source_dir/tests/windows/sdk_consumer.c" -o consumer-arm64.obj &&
   "$lld_link" /nologo /machine:arm64 /nodefaultlib /entry:Start /subsystem:console \
        /out:consumer-arm64.exe consumer-arm64.obj "$sdk/arm64/rasterjpeg.lib" kernel32-arm64.lib &&
   imported=$("$readobj" --coff-imports consumer-arm64.exe |
              awk '$1 == "Name:" {d = $2 == "rasterjpeg.dll"} d && $1 == "Symbol:" {print $2}') &&
   [ "$imported" = Jpeg_EncodeStart ] &&
   grep -q 'IMAGE_FILE_MACHINE_ARM64' <<<"$("$readobj" --file-headers consumer-arm64.exe)"; then
    pass "lld-link links it for ARM64 against arm64/rasterjpeg.lib, importing Jpeg_EncodeStart"
else
    fail "the ARM64 program does not link against arm64/rasterjpeg.lib or import Jpeg_EncodeStart"
fi

programs=(consumer.exe)
if [ -n "$mingw_cc" ]; then
    if "$mingw_cc" -std=c11 -O2 -Wall -Wextra -Werror -I "$sdk/include" \
            "$source_dir/tests/windows/sdk_consumer.c" "$sdk/x64/rasterjpeg.lib" \
            -nostdlib -e Start -lkernel32 -o run/consumer_mingw.exe; then
        pass "mingw-w64 GCC links it against x64/rasterjpeg.lib"
        programs+=(consumer_mingw.exe)
    else
        fail "mingw-w64 GCC cannot link against x64/rasterjpeg.lib"
    fi
else
    echo "skipped: the mingw-w64 link (no x86_64-w64-mingw32-gcc)"
fi
cp "$sdk/x64/rasterjpeg.dll" run/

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
