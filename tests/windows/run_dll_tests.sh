#!/usr/bin/env bash
# The Windows DLL's tests, run from the Linux build's ctest. Exits 77 (which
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
    exit 0
    ;;
build)
    need_mingw
    # The preset itself, as a developer runs it, with this tree as binary dir.
    (cd "$source_dir" && cmake --preset mingw -B "$tree")
    cmake --build "$tree" --target all dll_test import_lib_test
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
    wineserver=$(command -v wineserver || true)
    [ -n "$wineserver" ] || for w in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
        [ -x "$w" ] && wineserver=$w && break
    done
    need_build
    "${emulator[@]}" "$expectations_tool" "$tree/expectations.txt"

    # A prefix of its own, no X display, no prompts for Mono or Gecko, no
    # debug chatter. The first start creates the prefix (a few seconds to a
    # minute); later runs reuse it.
    export WINEPREFIX=$tree/wineprefix
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export HOME=${HOME:-$tree}
    unset DISPLAY WAYLAND_DISPLAY
    mkdir -p "$WINEPREFIX"
    stop_server() { [ -z "$wineserver" ] || "$wineserver" -k >/dev/null 2>&1 || true; }
    trap stop_server EXIT
    cd "$tree"
    echo "running dll_test.exe under $wine (prefix $WINEPREFIX)"
    status=0
    for program in "dll_test.exe expectations.txt $version" import_lib_test.exe; do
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
    exit "$status"
    ;;
*)
    echo "usage: run_dll_tests.sh probe|build|tables|wine <source dir> <mingw tree> [...]" >&2
    exit 2
    ;;
esac
