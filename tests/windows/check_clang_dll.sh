#!/usr/bin/env bash
# Checks what a clang-built rasterjpeg.dll (no C runtime) shows to Windows:
#  - the machine (x64 or ARM64) and a PE32+ DLL image that is relocatable,
#    high-entropy, NX-compatible and marked GUARD_CF;
#  - the export table holds Jpeg_EncodeStart, by name, and nothing else,
#    and the import library rasterjpeg.lib imports that name from
#    rasterjpeg.dll;
#  - no import table, no delay imports: nothing to resolve at load;
#  - a TLS directory whose template starts at the .tls section (the
#    compiler's thread-local offsets count from there), no TLS callbacks;
#  - a load-config record with the guard check pointer (and on x64 the
#    dispatch pointer) in .00cfg, CF_INSTRUMENTED with a function table
#    that holds Jpeg_EncodeStart;
#  - every library object was compiled with Control Flow Guard (the bit in
#    its @feat.00 symbol), and every indirect call in the image has the
#    guarded form: on ARM64 the check call with the target in x15 right
#    before it, on x64 a call through the dispatch pointer;
#  - the version resource names the company, the copyright and the licence;
#  - the debug directory names rasterjpeg.pdb alone (no build path in the
#    shipped DLL), and the PDB exists.
#   check_clang_dll.sh <build tree> <x86_64|aarch64>
set -euo pipefail

tree=$1
arch=$2
dll=$tree/rasterjpeg.dll
readobj=$(command -v llvm-readobj || command -v llvm-readobj-14)
objdump=$(command -v llvm-objdump || command -v llvm-objdump-14)
nm=$(command -v llvm-nm || command -v llvm-nm-14)

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }
expect() {  # description, command...: passes when the command succeeds
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

headers=$("$readobj" --file-headers --sections --coff-exports --coff-imports --coff-tls-directory \
          --coff-load-config --coff-debug-directory "$dll")
field() {  # the value after "<name>: " in the first matching line
    awk -v k="$1" '$1 == k":" {print $2; exit}' <<<"$headers"
}

# -- Image
case $arch in
aarch64) machine=IMAGE_FILE_MACHINE_ARM64 ;;
x86_64) machine=IMAGE_FILE_MACHINE_AMD64 ;;
*) echo "usage: check_clang_dll.sh <tree> x86_64|aarch64" >&2; exit 2 ;;
esac
expect "machine is $machine" grep -q "Machine: $machine " <<<"$headers"
expect "PE32+ image (Magic 0x20B)" grep -q "Magic: 0x20B" <<<"$headers"
for flag in IMAGE_FILE_DLL IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE \
            IMAGE_DLL_CHARACTERISTICS_HIGH_ENTROPY_VA IMAGE_DLL_CHARACTERISTICS_NX_COMPAT \
            IMAGE_DLL_CHARACTERISTICS_GUARD_CF; do
    grep -q "$flag " <<<"$headers" || fail "characteristics lack $flag"
done
[ "$failures" -ne 0 ] || pass "DLL, DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT and GUARD_CF set"

# -- Exports: the table holds one slot, ordinal 1, named Jpeg_EncodeStart
# (no empty slot 0, which lld-link 14's own table would have), and no
# library object asks the linker for an export of its own (a dllexport
# would add every function the header declares).
exports=$(awk '/^Export \{/ {e = 1; o = ""; n = ""; r = ""; next}
               e && $1 == "Ordinal:" {o = $2} e && $1 == "Name:" {n = $2} e && $1 == "RVA:" {r = $2}
               e && /^\}/ {print o, (n == "" ? "-" : n), r; e = 0}' <<<"$headers")
echo "export table (ordinal name RVA): $(tr '\n' ';' <<<"$exports")"
[ "$(awk '{print $1, $2}' <<<"$exports")" = "1 Jpeg_EncodeStart" ] &&
    [ "$(awk '{print $3}' <<<"$exports")" != 0x0 ] &&
    pass "exports exactly Jpeg_EncodeStart, by name, as ordinal 1 in a table of one slot" ||
    fail "expected one export slot, ordinal 1, named Jpeg_EncodeStart"
mapfile -t all_objects < <(find "$tree/CMakeFiles" -name '*.obj' | sort)
directives=$("$readobj" --coff-directives "${all_objects[@]}" 2>/dev/null | grep -io -- '[-/]export:[^ ]*' || true)
[ ${#all_objects[@]} -gt 0 ] && [ -z "$directives" ] &&
    pass "no object in the tree asks for an export (${#all_objects[@]} objects)" ||
    fail "export directives in the objects: $(echo $directives)"
lib_symbols=$("$nm" "$tree/rasterjpeg.lib" 2>/dev/null | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
expect "rasterjpeg.lib imports Jpeg_EncodeStart from rasterjpeg.dll" \
    test "$lib_symbols" = "Jpeg_EncodeStart __imp_Jpeg_EncodeStart " -a \
    -n "$(strings "$tree/rasterjpeg.lib" | grep -x 'rasterjpeg.dll')"

# -- Imports
[ "$(field ImportTableRVA)" = 0x0 ] && [ "$(field DelayImportDescriptorRVA)" = 0x0 ] &&
    ! grep -q '^Import {' <<<"$headers" &&
    pass "no import table, no delay imports" || fail "the DLL imports something"

# -- TLS
tls_start=$(field StartAddressOfRawData)
tls_callbacks=$(field AddressOfCallBacks)
image_base=$(field ImageBase)
tls_section=$(awk '$1 == "Name:" {n = $2} $1 == "VirtualAddress:" && n == ".tls" {print $2; exit}' \
              <<<"$headers")
if [ -n "$tls_start" ] && [ -n "$tls_section" ] &&
   [ $((tls_start)) -eq $((image_base + tls_section)) ]; then
    pass "TLS template starts at the .tls section ($tls_start)"
else
    fail "TLS template at ${tls_start:-none}, .tls section at ${tls_section:-none} + base $image_base"
fi
if [ -n "$tls_callbacks" ] && [ "$tls_callbacks" != 0x0 ]; then
    rva=$((tls_callbacks - image_base))
    offset=
    while read -r va size raw; do
        if [ "$rva" -ge $((va)) ] && [ "$rva" -lt $((va + size)) ]; then
            offset=$((raw + rva - va))
        fi
    done < <(awk '$1 == "VirtualAddress:" {va = $2} $1 == "VirtualSize:" {vs = $2}
                  $1 == "PointerToRawData:" {print va, vs, $2}' <<<"$headers")
    first=$(od -An -tx8 -j "${offset:-0}" -N8 "$dll" | tr -d ' ')
    [ -n "$offset" ] && [ "$first" = 0000000000000000 ] && pass "no TLS callbacks" ||
        fail "the TLS callback list starts with $first"
fi

# -- Control Flow Guard
guard_flags=$(field GuardFlags)
fid_count=$(field GuardCFFunctionCount)
check_ptr=$(field GuardCFCheckFunction)
dispatch_ptr=$(field GuardCFCheckDispatch)
cfg_section=$(awk '$1 == "Name:" {n = $2} $1 == "VirtualAddress:" && n == ".00cfg" {print $2; exit}' \
              <<<"$headers")
echo "load config: GuardFlags $guard_flags, $fid_count guard targets, check $check_ptr, dispatch $dispatch_ptr"
[ -n "$guard_flags" ] && [ $((guard_flags & 0x500)) -eq $((0x500)) ] && [ "${fid_count:-0}" -gt 0 ] &&
    pass "CF_INSTRUMENTED and a guard function table" ||
    fail "load config lacks the guard flags or the function table"
in_cfg() { [ -n "$cfg_section" ] && [ $(($1)) -ge $((image_base + cfg_section)) ] &&
           [ $(($1)) -lt $((image_base + cfg_section + 0x1000)) ]; }
in_cfg "${check_ptr:-0}" && pass "the check pointer lies in .00cfg" ||
    fail "the check pointer ${check_ptr:-none} is not in .00cfg"
if [ "$arch" = x86_64 ]; then
    in_cfg "${dispatch_ptr:-0}" && pass "the dispatch pointer lies in .00cfg" ||
        fail "the dispatch pointer ${dispatch_ptr:-none} is not in .00cfg"
fi
export_va=$(printf '0x%X' $((image_base + $(awk '$1 == "Name:" && $2 == "Jpeg_EncodeStart" {f = 1}
                                             f && $1 == "RVA:" {print $2; exit}' <<<"$headers"))))
guard_targets=$(awk '/^GuardFidTable \[/ {f = 1; next} f && /^\]/ {f = 0} f {print toupper($1)}' \
                <<<"$headers")
grep -qx "${export_va^^}" <<<"$guard_targets" && pass "the guard table lists Jpeg_EncodeStart" ||
    fail "Jpeg_EncodeStart ($export_va) is not in the guard table"

mapfile -t objects < <(find "$tree/CMakeFiles" -path '*/rj_*.dir/*' -name '*.obj' | sort)
unguarded=()
for obj in "${objects[@]}"; do
    # (awk reads to the end: an early exit would cut llvm-readobj's pipe.)
    feat=$("$readobj" --symbols "$obj" |
           awk '$2 == "@feat.00" {f = 1} f && $1 == "Value:" {v = $2; f = 0} END {print v}')
    [ $(( ${feat:-0} & 0x800 )) -ne 0 ] || unguarded+=("${obj#"$tree"/CMakeFiles/}")
done
[ ${#objects[@]} -gt 0 ] && [ ${#unguarded[@]} -eq 0 ] &&
    pass "${#objects[@]} library objects compiled with Control Flow Guard" ||
    fail "objects without Control Flow Guard: ${unguarded[*]:-no objects found}"

# Indirect calls. ARM64: "mov x15, xT" ... "blr xC" (the check) then
# "blr xT" or "br xT"; any other blr is unguarded (br alone is a jump
# table). x64: a call through the dispatch pointer, held in a register or
# read rip-relative; "call *%reg" or "call *disp(%reg)" is unguarded.
disassembly=$("$objdump" -d --no-show-raw-insn "$dll")
if [ "$arch" = aarch64 ]; then
    report=$(awk '
        $2 == "mov" && $3 == "x15," {cand = $4; next}
        $2 == "blr" || $2 == "br" {
            r = $3
            if ($2 == "blr" && cand != "" && r != cand) {checked = cand; cand = ""; checks++; next}
            if (r == checked) {guarded++; checked = ""; next}
            if ($2 == "blr") {bad++; print "unguarded: " $0}
        }
        END {print "guarded " guarded + 0 " checks " checks + 0 " unguarded " bad + 0}' <<<"$disassembly")
else
    report=$(awk '
        $2 ~ /^(callq|call|jmpq|jmp)$/ && $3 ~ /^\*/ {
            if ($3 ~ /^\*\(%r[a-z0-9]+\)$/ || $3 ~ /^\*-?[0-9]+\(%rip\)$/) {guarded++; next}
            if ($2 ~ /^jmp/ && $3 ~ /^\*%r/) {next}   # jump tables, the dispatcher itself
            bad++; print "unguarded: " $0
        }
        END {print "guarded " guarded + 0 " unguarded " bad + 0}' <<<"$disassembly")
fi
summary=$(tail -n 1 <<<"$report")
echo "indirect calls: $summary"
grep -q ' unguarded 0$' <<<"$summary" && ! grep -q '^guarded 0 ' <<<"$summary" &&
    pass "every indirect call in the image is guarded" ||
    { fail "indirect calls outside the guard"; head -n 20 <<<"$report"; }

# -- Version resource (UTF-16 strings)
strings_le=$(strings -el "$dll")
for value in "rasterjpeg project" "Copyright (c) 2026 rasterjpeg project; MIT licence (see LICENSE)" \
             "rasterjpeg.dll"; do
    grep -qxF "$value" <<<"$strings_le" || fail "version resource lacks \"$value\""
done
grep -q 'MIT licence' <<<"$(grep -A1 -x Comments <<<"$strings_le")" ||
    fail "version resource Comments do not name the licence"
[ "$failures" -ne 0 ] || pass "version resource names company, copyright and licence"

# -- Debug symbols
pdb_name=$(field PDBFileName)
[ "$pdb_name" = rasterjpeg.pdb ] && [ -s "$tree/rasterjpeg.pdb" ] &&
    pass "debug directory names rasterjpeg.pdb only, and the PDB exists" ||
    fail "debug directory names '${pdb_name:-nothing}' (or no PDB in $tree)"

if [ "$failures" -eq 0 ]; then
    echo "check_clang_dll: $dll passed every check"
    exit 0
fi
echo "check_clang_dll: $failures check(s) failed"
exit 1
