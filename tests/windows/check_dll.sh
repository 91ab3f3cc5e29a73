#!/usr/bin/env bash
# Checks what rasterjpeg.dll shows to Windows and what went into it:
#  - the export table holds Jpeg_EncodeStart, by name, and nothing else;
#  - the import table names only KERNEL32.dll and msvcrt.dll, and from them
#    only the functions listed below (the library's own memcpy and memset,
#    the rest the mingw-w64 CRT's start-up code); no C++ or GCC runtime DLL;
#  - no libstdc++, libsupc++, libgcc_eh (emulated TLS, unwinder) or
#    winpthread code was linked in, and the CRT has no pseudo-relocations
#    to apply at load (from the link map);
#  - none of the library's objects brings code that runs at load or unload:
#    no DllMain, no constructor or destructor tables, no CRT initialiser or
#    TLS callback sections;
#  - the status word is the only emulated thread-local variable (the DLL's
#    __emutls_get_address serves that one alone);
#  - every library object was assembled with -muse-unaligned-vector-move
#    and contains no aligned vector move;
#  - the image is relocatable (ASLR) and non-executable-data (NX) clean.
#   check_dll.sh <mingw build tree>
set -euo pipefail

tree=$1
dll=$tree/rasterjpeg.dll
map=$tree/rasterjpeg.map
objdump=x86_64-w64-mingw32-objdump
nm=x86_64-w64-mingw32-nm

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

headers=$("$objdump" -p "$dll")

# -- Exports
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {f = 1; next}
             f && /^\t\[/ {print $NF; next}
             f {f = 0}' <<<"$headers")
addresses=$(awk '/^Export Address Table -- Ordinal Base/ {f = 1; next}
                 f && /^\t\[/ {n++; next}
                 f {f = 0}
                 END {print n + 0}' <<<"$headers")
export_name=$(awk '/^Name[ \t]/ {print $NF; exit}' <<<"$headers")
echo "export table of $export_name: $addresses address(es), names: $(echo $names)"
base=$(awk '/^Ordinal Base/ {print $NF; exit}' <<<"$headers")
if [ "$names" = "Jpeg_EncodeStart" ] && [ "$addresses" = 1 ] && [ "$base" = 1 ]; then
    pass "exports exactly Jpeg_EncodeStart, by name, as ordinal 1"
else
    fail "expected the single named export Jpeg_EncodeStart at ordinal 1 (base ${base:-?})"
fi
# The export list is cmake/rasterjpeg.def: no library object may carry an
# -export: directive of its own (dllexport would add every function the
# header declares).
mapfile -t all_objects < <(find "$tree/CMakeFiles" -name '*.obj' | sort)
scratch=$(mktemp)
directives=$(for obj in "${all_objects[@]}"; do
                 rm -f "$scratch"
                 x86_64-w64-mingw32-objcopy --dump-section .drectve="$scratch" "$obj" /dev/null 2>/dev/null || true
                 [ ! -f "$scratch" ] || tr -d '\0' <"$scratch" | grep -aoi -- '[-/]export:[^ ]*' || true
             done)
rm -f "$scratch"
[ ${#all_objects[@]} -gt 0 ] && [ -z "$directives" ] &&
    pass "no library object asks for an export (${#all_objects[@]} objects)" ||
    fail "export directives in the library objects: $(echo $directives)"
[ "$export_name" = "rasterjpeg.dll" ] && pass "export directory names rasterjpeg.dll" ||
    fail "export directory names '$export_name', expected rasterjpeg.dll"

# -- Imports, as DLL!function
imports=$(awk '/^\tDLL Name:/ {dll = $3; next}
               dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[^ ]+$/ {print dll "!" $NF; next}
               /^The Export Tables/ {exit}' <<<"$headers")
echo "import table:"
sed 's/^/    /' <<<"$imports"
allowed=(
    # The library: struct copies and clears.
    msvcrt.dll!memcpy msvcrt.dll!memset
    # CRT start-up: constructor tables (empty), atexit table, the lock
    # that serialises DllMainCRTStartup.
    msvcrt.dll!_initterm msvcrt.dll!_amsg_exit msvcrt.dll!_lock msvcrt.dll!_unlock
    msvcrt.dll!calloc msvcrt.dll!realloc msvcrt.dll!free KERNEL32.dll!Sleep
    # CRT pseudo-relocations and their error report.
    KERNEL32.dll!VirtualProtect KERNEL32.dll!VirtualQuery msvcrt.dll!abort
    msvcrt.dll!fwrite msvcrt.dll!vfprintf msvcrt.dll!__iob_func msvcrt.dll!strlen
    msvcrt.dll!strncmp
    # CRT per-thread key destructors (tlsthrd.c), run at thread exit.
    KERNEL32.dll!InitializeCriticalSection KERNEL32.dll!DeleteCriticalSection
    KERNEL32.dll!EnterCriticalSection KERNEL32.dll!LeaveCriticalSection
    KERNEL32.dll!TlsGetValue KERNEL32.dll!GetLastError
)
extra=()
while read -r entry; do
    [ -n "$entry" ] || continue
    found=0
    for ok in "${allowed[@]}"; do
        [ "${entry,,}" = "${ok,,}" ] && found=1 && break
    done
    [ "$found" = 1 ] || extra+=("$entry")
done <<<"$imports"
dlls=$(awk '/^\tDLL Name:/ {print $3}' <<<"$headers" | sort -u | tr '\n' ' ')
if [ ${#extra[@]} -eq 0 ] && [ -n "$imports" ]; then
    pass "imports only from: $dlls(all on the list)"
else
    fail "imports not on the list: ${extra[*]:-<none read>}"
fi

# -- Runtime pieces linked in
if [ ! -f "$map" ]; then
    fail "no link map at $map"
else
    banned=$(grep -E '^[^ ].*/lib(stdc\+\+|supc\+\+|gcc_eh|gcc_s|winpthread)[^/]*\.a\(' "$map" || true)
    [ -z "$banned" ] && pass "no libstdc++, libsupc++, libgcc_eh or winpthread member linked" ||
        fail "runtime members linked in:"$'\n'"$banned"
    libgcc=$(grep -oE '^[^ ].*/libgcc\.a\([^)]*\)' "$map" | sed 's/.*(\(.*\))/\1/' | tr '\n' ' ' || true)
    echo "    from libgcc.a: ${libgcc:-nothing}"
    grep -qE '^ +0x0+ +__rt_psrelocs_size = ' "$map" &&
        pass "no pseudo-relocations for the CRT to apply at load" ||
        fail "the DLL has pseudo-relocations (auto-imported data)"
    emutls=$(grep -oE '__emutls_v\.[A-Za-z0-9_]+' "$map" | sort -u | tr '\n' ' ')
    [ "$emutls" = "__emutls_v.JpegStatusWord " ] &&
        pass "the status word is the only emulated thread-local variable" ||
        fail "emulated thread-local variables in the DLL: ${emutls:-none}"
fi

# -- The library's objects
before=$failures
mapfile -t objects < <(find "$tree/CMakeFiles" -path '*/rj_*.dir/*' -name '*.obj' | sort)
if [ ${#objects[@]} -eq 0 ]; then
    fail "no library objects under $tree/CMakeFiles"
fi
for obj in "${objects[@]}"; do
    rel=${obj#"$tree"/CMakeFiles/}
    sections=$("$objdump" -h "$obj" | awk '$1 ~ /^[0-9]+$/ {print $2}')
    bad=$(grep -E '^\.(ctors|dtors|init_array|fini_array|CRT\$|tls\$)' <<<"$sections" |
          grep -vx '\.tls\$rasterjpeg' || true)
    [ -z "$bad" ] || fail "$rel has start-up or TLS callback sections: $(echo $bad)"
    entry=$("$nm" --defined-only "$obj" |
            grep -E ' (DllMain|DllEntryPoint|DllMainCRTStartup|_CRT_INIT|tls_callback)' || true)
    [ -z "$entry" ] || fail "$rel defines an entry point: $entry"
    aligned=$("$objdump" -d "$obj" | grep -E $'\t(v?movap[sd]|v?movdqa(32|64)?|vmova[a-z0-9]*) ' || true)
    [ -z "$aligned" ] || fail "$rel has aligned vector moves:"$'\n'"$aligned"
done
defined_tls=$("$nm" --defined-only "${objects[@]}" 2>/dev/null |
              grep -oE '__emutls_v\.[A-Za-z0-9_]+' | sort -u | tr '\n' ' ')
[ "$defined_tls" = "__emutls_v.JpegStatusWord " ] ||
    fail "thread-local variables defined by the library: ${defined_tls:-none}"
[ "$failures" -ne "$before" ] ||
    pass "${#objects[@]} library objects: no DllMain, no constructors, no TLS callbacks, no aligned vector moves"

# CMake writes one "command" line per object into compile_commands.json.
commands=$(grep -E '"command": .*-o CMakeFiles/rj_[a-z_]+\.dir/' "$tree/compile_commands.json" || true)
unflagged=$(grep -v -- '-Wa,-muse-unaligned-vector-move' <<<"$commands" |
            grep -oE 'rj_[a-z_]+\.dir/[^ ]+\.obj' || true)
[ -n "$commands" ] || unflagged="(no compile commands found)"
[ -z "$unflagged" ] && pass "every library object assembled with -muse-unaligned-vector-move" ||
    fail "built without -Wa,-muse-unaligned-vector-move: $unflagged"

# -- Image flags
for flag in DLL; do
    grep -qE "^[[:space:]]+$flag\$" <<<"$headers" || fail "characteristics lack $flag"
done
for flag in DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA; do
    grep -qE "^[[:space:]]+$flag\$" <<<"$headers" || fail "DllCharacteristics lack $flag"
done
grep -qE '^Magic[[:space:]]+020b' <<<"$headers" || fail "not a PE32+ (x64) image"

if [ "$failures" -eq 0 ]; then
    echo "check_dll: rasterjpeg.dll passed every check"
    exit 0
fi
echo "check_dll: $failures check(s) failed"
exit 1
