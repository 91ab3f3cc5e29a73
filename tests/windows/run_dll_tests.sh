#!/usr/bin/env bash
# The Windows DLLs' tests, run from the Linux build's ctest. Exits 77 (which
# ctest reports as skipped) when this machine lacks the tools a step needs.
#
#   run_dll_tests.sh probe  <source dir> <mingw tree>
#       says which of the steps below this machine can run
#   run_dll_tests.sh build  <source dir> <mingw tree>
#       configures the mingw preset into <mingw tree> and builds the DLL and
#       dll_test.exe
#   run_dll_tests.sh tables <source dir> <mingw tree>
#       check_dll.sh on the DLL: exports, imports, what was linked in
#   run_dll_tests.sh wine   <source dir> <mingw tree> <write_expectations> <version> [emulator...]
#       writes the Linux build's results (through the emulator command, if
#       given, for a cross build) and runs dll_test.exe, then
#       import_lib_test.exe, under Wine in a prefix of its own inside
#       <mingw tree>
#
# The clang-built DLLs without a C runtime (<machine>: x86_64 or aarch64):
#   run_dll_tests.sh clang-build  <source dir> <tree> <machine>
#       configures the windows-x64 or windows-arm64 preset into <tree> and
#       builds rasterjpeg.dll, rasterjpeg.lib and rasterjpeg.pdb
#   run_dll_tests.sh clang-tables <source dir> <tree> <machine>
#       check_clang_dll.sh on the DLL
#   run_dll_tests.sh clang-wine   <source dir> <tree> <mingw tree> <write_expectations> <version> [emulator...]
#       the mingw tree's dll_test.exe and import_lib_test.exe against the
#       x64 clang DLL under Wine
#   run_dll_tests.sh clang-repro  <source dir> <tree> <machine>
#       builds the preset again from nothing in another directory and
#       requires the bytes of <tree> in the DLL, its PDB, the import library
#       and the static library (no time stamp, no build path, nothing
#       random)
#   run_dll_tests.sh qemu         <source dir> <tree> <write_expectations> [emulator...]
#       builds pe_loader_arm64 for AArch64 Linux and runs the ARM64 DLL in
#       it under qemu-aarch64
set -euo pipefail

step=$1
source_dir=$2
tree=$3

skip() {
    echo "skipped: $*"
    exit 77
}

have_mingw() {
    command -v x86_64-w64-mingw32-g++-win32 >/dev/null ||
        command -v x86_64-w64-mingw32-g++ >/dev/null || return 1
    command -v x86_64-w64-mingw32-windres >/dev/null || return 1
    command -v x86_64-w64-mingw32-objdump >/dev/null || return 1
}
need_mingw() {
    have_mingw || skip "no mingw-w64 cross compiler for x86_64 (install mingw-w64)"
}
need_build() {
    for file in rasterjpeg.dll dll_test.exe import_lib_test.exe; do
        [ -f "$tree/$file" ] ||
            { echo "FAIL: $tree holds no $file (did windows.DllCrossBuilds fail?)"; exit 1; }
    done
}

find_wine() {
    wine=$(command -v wine || true)
    if [ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ]; then
        wine=/usr/lib/wine/wine64
    fi
    [ -n "$wine" ]
}


have_clang() {
    for tool in clang++ lld-link llvm-rc llvm-dlltool llvm-ar llvm-readobj llvm-objdump llvm-nm; do
        command -v "$tool" >/dev/null || command -v "$tool-14" >/dev/null || return 1
    done
    compgen -G '/usr/lib/gcc/x86_64-w64-mingw32/*-win32/include/c++/array' >/dev/null || return 1
}
need_clang() {
    have_clang || skip "no clang, lld-link and llvm tools with the mingw-w64 headers" \
                       "(install clang lld llvm g++-mingw-w64-x86-64-win32)"
}
need_clang_build() {
    for file in rasterjpeg.dll rasterjpeg.lib rasterjpeg.pdb; do
        [ -f "$tree/$file" ] ||
            { echo "FAIL: $tree holds no $file (did the clang DLL build fail?)"; exit 1; }
    done
}
preset_of() {
    case $1 in
    x86_64) echo windows-x64 ;;
    aarch64) echo windows-arm64 ;;
    *) echo "machine must be x86_64 or aarch64, not '$1'" >&2; exit 2 ;;
    esac
}

# run_under_wine <dir> <program and arguments>...: each program, run in
# <dir> under Wine in a prefix of its own inside <dir>; 0 when all pass.
run_under_wine() {
    local dir=$1
    shift
    wineserver=$(command -v wineserver || true)
    [ -n "$wineserver" ] || for w in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
        [ -x "$w" ] && wineserver=$w && break
    done
    # A prefix of its own, no X display, no prompts for Mono or Gecko, no
    # debug chatter. The first start creates the prefix (a few seconds to a
    # minute); later runs reuse it.
    export WINEPREFIX=$dir/wineprefix
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export HOME=${HOME:-$dir}
    unset DISPLAY WAYLAND_DISPLAY
    mkdir -p "$WINEPREFIX"
    stop_server() { [ -z "$wineserver" ] || "$wineserver" -k >/dev/null 2>&1 || true; }
    trap stop_server EXIT
    cd "$dir"
    echo "running under $wine (prefix $WINEPREFIX)"
    # A new prefix is set up first, and the programs start only when that
    # is done: one started while wineboot is still filling a new prefix can
    # fail to load kernel32.dll (seen on a loaded machine).
    timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || true
    [ -z "$wineserver" ] || timeout 300 "$wineserver" -w || true
    local status=0 program code
    for program in "$@"; do
        read -r -a command <<<"$program"
        code=0
        timeout 300 "$wine" "${command[@]}" || code=$?
        if [ "$code" -eq 124 ]; then
            echo "FAIL: ${command[0]} did not finish within 300 s"
        elif [ "$code" -ne 0 ]; then
            echo "FAIL: ${command[0]} exited with status $code"
        fi
        [ "$code" -eq 0 ] || status=1
    done
    return "$status"
}

case $step in
probe)
    # What the three steps will do on this machine, for scripts/check.sh.
    if ! have_mingw; then
        echo "skipped: windows.* found no mingw-w64 cross compiler for x86_64 (install mingw-w64)"
    elif ! find_wine; then
        echo "windows.* built the DLL and checked its tables; skipped the run under Wine:" \
             "Wine is not installed (install wine64 wine)"
    else
        echo "windows.* built rasterjpeg.dll with mingw-w64, checked its export and import" \
             "tables and ran its tests under $wine: see the release test results above"
    fi
    if ! have_clang; then
        echo "skipped: windows.Clang* found no clang, lld-link and llvm tools with the mingw-w64" \
             "headers (install clang lld llvm g++-mingw-w64-x86-64-win32)"
    else
        echo "windows.Clang* built the x64 and ARM64 DLLs without a C runtime and checked their" \
             "tables; the x64 one ran under Wine, the ARM64 one under" \
             "$(command -v qemu-aarch64 || echo '(no qemu-aarch64: skipped)') through pe_loader_arm64"
    fi
    exit 0
    ;;
build)
    need_mingw
    # The preset itself, as a developer runs it, with this tree as binary dir.
    (cd "$source_dir" && cmake --preset mingw -B "$tree")
    cmake --build "$tree" --parallel 2 --target all dll_test import_lib_test
    ls -l "$tree/rasterjpeg.dll" "$tree/librasterjpeg.dll.a" "$tree/dll_test.exe" \
        "$tree/import_lib_test.exe"
    ;;
tables)
    need_mingw
    need_build
    bash "$source_dir/tests/windows/check_dll.sh" "$tree"
    ;;
wine)
    expectations_tool=$4
    version=$5
    emulator=("${@:6}")
    need_mingw
    find_wine || skip "Wine is not installed (install wine64 wine)"
    need_build
    "${emulator[@]}" "$expectations_tool" "$tree/expectations.txt"
    status=0
    run_under_wine "$tree" "dll_test.exe expectations.txt $version" import_lib_test.exe || status=1
    exit "$status"
    ;;
clang-build)
    machine=$4
    need_clang
    preset=$(preset_of "$machine")
    # --fresh: the flags come from the toolchain file as it is now, not from
    # the cache of an earlier configure.
    (cd "$source_dir" && cmake --preset "$preset" -B "$tree" --fresh)
    cmake --build "$tree" --parallel 2
    ls -l "$tree/rasterjpeg.dll" "$tree/rasterjpeg.lib" "$tree/rasterjpeg.pdb" "$tree/rasterjpeg.def" \
        "$tree/rasterjpeg_static.lib"
    ;;
clang-repro)
    # <tree> is a tree the preset built (windows.Clang*DllCrossBuilds); this
    # builds the same sources from nothing into a directory of another name
    # and depth and requires the same bytes.
    machine=$4
    need_clang
    need_clang_build
    preset=$(preset_of "$machine")
    outputs=(rasterjpeg.dll rasterjpeg.pdb rasterjpeg.lib rasterjpeg_static.lib)
    again=$tree-rebuilt/elsewhere
    rm -rf "$tree-rebuilt"
    (cd "$source_dir" && cmake --preset "$preset" -B "$again" >/dev/null)
    cmake --build "$again" --parallel 2 >/dev/null
    status=0
    for file in "${outputs[@]}"; do
        if cmp -s "$tree/$file" "$again/$file"; then
            echo "ok:   $file: the same $(wc -c <"$again/$file") bytes from both builds"
        else
            echo "FAIL: $file differs between the two builds: $(cmp "$tree/$file" "$again/$file" 2>&1 | head -n 1)"
            status=1
        fi
    done
    stamp=$(od -An -tu4 -j $(($(od -An -tu4 -j 60 -N 4 "$again/rasterjpeg.dll") + 8)) -N 4 "$again/rasterjpeg.dll" | tr -d ' ')
    echo "header TimeDateStamp field: $stamp (a hash of the image under /Brepro, not a date)"
    [ "$status" -ne 0 ] || rm -rf "$tree-rebuilt"
    exit "$status"
    ;;
clang-tables)
    machine=$4
    need_clang
    need_clang_build
    bash "$source_dir/tests/windows/check_clang_dll.sh" "$tree" "$machine"
    ;;
clang-wine)
    mingw_tree=$4
    expectations_tool=$5
    version=$6
    emulator=("${@:7}")
    need_clang
    need_mingw
    find_wine || skip "Wine is not installed (install wine64 wine)"
    need_clang_build
    for file in dll_test.exe import_lib_test.exe; do
        [ -f "$mingw_tree/$file" ] ||
            { echo "FAIL: $mingw_tree holds no $file (did windows.DllCrossBuilds fail?)"; exit 1; }
    done
    # The test programs beside the clang DLL, in a directory of their own:
    # dll_test loads the rasterjpeg.dll next to it, import_lib_test binds
    # to it through the import table.
    run_dir=$tree/wine
    mkdir -p "$run_dir"
    cp "$tree/rasterjpeg.dll" "$mingw_tree/dll_test.exe" "$mingw_tree/import_lib_test.exe" "$run_dir/"
    "${emulator[@]}" "$expectations_tool" "$run_dir/expectations.txt"
    status=0
    run_under_wine "$run_dir" "dll_test.exe expectations.txt $version" import_lib_test.exe || status=1
    exit "$status"
    ;;
qemu)
    expectations_tool=$4
    emulator=("${@:5}")
    need_clang_build
    cxx=$(command -v aarch64-linux-gnu-g++ || true)
    qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static || true)
    [ -n "$cxx" ] || skip "no AArch64 Linux cross compiler (install g++-aarch64-linux-gnu)"
    [ -n "$qemu" ] || skip "no qemu-aarch64 (install qemu-user)"
    # Static: the loader needs no AArch64 libraries at run time. x18 stays
    # out of the loader's code, as Windows code owns it.
    "$cxx" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Werror -ffixed-x18 -static -pthread \
        -I "$source_dir/tests" -I "$source_dir/include" \
        "$source_dir/tests/windows/pe_loader_arm64.cpp" -o "$tree/pe_loader_arm64"
    "${emulator[@]}" "$expectations_tool" "$tree/expectations.txt"
    timeout 600 "$qemu" -L / "$tree/pe_loader_arm64" "$tree/rasterjpeg.dll" "$tree/expectations.txt"
    ;;
*)
    echo "usage: run_dll_tests.sh probe|build|tables|wine|clang-build|clang-tables|clang-repro|clang-wine|qemu <source dir> <tree> [...]" >&2
    exit 2
    ;;
esac
