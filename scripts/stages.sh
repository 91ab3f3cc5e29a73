# The stage runner of scripts/check.sh, sourced by it (and by the runner's
# own test, tests/scripts/stage_runner_test.sh). Before sourcing, set
# list_only (1: `stage` only prints the names) and wanted (the stage names
# asked for; empty: all). Then:
#
#   stage [--needs NAME]... NAME COMMAND [ARG]...
#       runs COMMAND in a subshell with errexit and pipefail and records the
#       stage as passed (status 0), skipped (status 77, see skip_because) or
#       failed (anything else); with --needs, the stage is skipped unless
#       stage NAME passed
#   skip_because WHY    inside a stage: ends it as skipped, WHY in the summary
#   stage_note TEXT     inside a stage: a note for its summary line
#   summary             prints each stage's outcome, time and note, then the
#                       verdict line, and exits 0 only if no stage failed
declare -A result=()          # stage name -> pass | fail | skip
names=() notes=() times=()
passed=0 failed=0 skipped=0
note_file=$(mktemp)
trap 'rm -f "$note_file"' EXIT

# Called inside a stage's function: a note for the summary line of the stage,
# whatever its outcome (the last one counts).
stage_note() {
  printf '%s' "$*" >"$note_file"
}

# Called inside a stage's function: records WHY and ends the stage as skipped.
skip_because() {
  stage_note "$@"
  return 77
}

selected() {
  [ ${#wanted[@]} -eq 0 ] && return 0
  local w
  for w in "${wanted[@]}"; do [ "$w" = "$1" ] && return 0; done
  return 1
}

record() {  # name, outcome, note, seconds
  result[$1]=$2
  names+=("$1") notes+=("$3") times+=("$4")
  case $2 in
    pass) passed=$((passed + 1)) ;;
    fail) failed=$((failed + 1)) ;;
    skip) skipped=$((skipped + 1)) ;;
  esac
  printf -- '-- %s: %s%s (%d s)\n' "$1" "$2" "${3:+ - $3}" "$4"
}

# stage [--needs NAME]... NAME COMMAND [ARG]...
stage() {
  local needs=() name need start rc note
  while [ "$1" = "--needs" ]; do needs+=("$2"); shift 2; done
  name=$1; shift
  if [ $list_only -eq 1 ]; then echo "$name"; return 0; fi
  selected "$name" || return 0
  for need in "${needs[@]}"; do
    case ${result[$need]:-none} in
      pass) ;;
      fail) record "$name" skip "needs stage $need, which failed" 0; return 0 ;;
      skip) record "$name" skip "needs stage $need, which was skipped" 0; return 0 ;;
      # Not selected on the command line: run on what an earlier check built.
      *) [ ${#wanted[@]} -eq 0 ] && { record "$name" skip "needs stage $need, which did not run" 0; return 0; } ;;
    esac
  done
  printf '\n== %s\n' "$name"
  : >"$note_file"
  start=$(date +%s)
  ( set -eo pipefail; "$@" )
  rc=$?
  note=$(cat "$note_file")
  if [ $rc -eq 0 ]; then
    record "$name" pass "$note" $(($(date +%s) - start))
  elif [ $rc -eq 77 ]; then
    record "$name" skip "${note:-skipped by its command}" $(($(date +%s) - start))
  else
    record "$name" fail "${note:-exit status $rc}" $(($(date +%s) - start))
  fi
}

summary() {
  [ $list_only -eq 1 ] && exit 0
  local i
  printf '\n== summary\n'
  for i in "${!names[@]}"; do
    printf '  %-5s %-16s %5d s  %s\n' "${result[${names[$i]}]}" "${names[$i]}" "${times[$i]}" "${notes[$i]}"
  done
  echo "check: $passed stages passed, $failed failed, $skipped skipped"
  [ $failed -eq 0 ]
  exit $?
}

