#!/usr/bin/env bash
# The stage runner of scripts/check.sh (scripts/stages.sh): for a table of
# small stage lists, the verdict line, that it is the last line, the exit
# status, and each stage's outcome. A runner that lost a failure would let
# CI pass a broken tree, so every way a stage can fail is a case here.
#
#   stage_runner_test.sh <source dir>
set -uo pipefail
runner=$1/scripts/stages.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# run_case NAME EXPECTED_STATUS EXPECTED_VERDICT EXPECTED_OUTCOMES STAGES [WANTED...]
#   EXPECTED_OUTCOMES: "name=outcome ..." as the summary lists them.
#   STAGES: the body of the check script after the runner is sourced.
run_case() {
  local name=$1 want_status=$2 want_verdict=$3 want_outcomes=$4 stages=$5
  shift 5
  local script=$work/$name.sh out=$work/$name.out status=0 outcome before=$failures
  {
    echo "list_only=0"
    printf 'wanted=('; [ $# -eq 0 ] || printf '%q ' "$@"; echo ')'
    echo "source '$runner'"
    printf '%s\n' "$stages"
    echo "summary"
  } >"$script"
  bash "$script" >"$out" 2>&1 || status=$?
  local verdict last
  verdict=$(grep '^check: ' "$out" || true)
  last=$(tail -n 1 "$out")
  if [ "$status" -ne "$want_status" ]; then
    echo "FAIL $name: exit status $status, expected $want_status"; failures=$((failures + 1))
  fi
  if [ "$verdict" != "$want_verdict" ] || [ "$last" != "$want_verdict" ]; then
    echo "FAIL $name: verdict '$verdict' (last line '$last'), expected '$want_verdict'"
    failures=$((failures + 1))
  fi
  for outcome in $want_outcomes; do
    if ! grep -Eq "^  ${outcome#*=} +${outcome%%=*} " "$out"; then
      echo "FAIL $name: stage ${outcome%%=*} is not '${outcome#*=}'"; failures=$((failures + 1))
    fi
  done
  [ $failures -eq "$before" ] || { echo "--- output of $name:"; cat "$out"; }
}

run_case all_pass 0 "check: 2 stages passed, 0 failed, 0 skipped" "a=pass b=pass" '
stage a true
stage b echo hello'

run_case one_of_each 1 "check: 1 stages passed, 1 failed, 2 skipped" \
  "ok=pass bad=fail tool=skip after=skip" '
why() { skip_because "no such tool"; }
stage ok true
stage bad false
stage tool why
stage --needs bad after true'

# A failing command in the middle of a stage fails it, though the last one
# succeeds (errexit inside the stage's function), and so does a failing
# command on the left of a pipe (pipefail).
run_case failures_inside_a_stage 1 "check: 0 stages passed, 2 failed, 0 skipped" \
  "middle=fail pipe=fail" '
middle() { false; echo "not reached"; true; }
pipe() { false | cat; }
stage middle middle
stage pipe pipe'

# A stage that calls exit does not end the check; later stages still run.
run_case exit_in_a_stage 1 "check: 1 stages passed, 1 failed, 0 skipped" "quits=fail later=pass" '
quits() { exit 3; }
stage quits quits
stage later true'

# The note a stage leaves names the reason in the summary.
run_case notes 1 "check: 0 stages passed, 1 failed, 1 skipped" "noted=fail skipped=skip" '
noted() { stage_note "3 tests failed out of 9"; return 1; }
gone() { skip_because "no qemu-user"; }
stage noted noted
stage skipped gone'
grep -q '3 tests failed out of 9' "$work/notes.out" ||
  { echo "FAIL notes: the failure note is missing"; failures=$((failures + 1)); }
grep -q 'no qemu-user' "$work/notes.out" ||
  { echo "FAIL notes: the skip reason is missing"; failures=$((failures + 1)); }

# Only the stages named on the command line run; one whose prerequisite was
# not named runs on what an earlier check left.
run_case selection 0 "check: 1 stages passed, 0 failed, 0 skipped" "second=pass" '
stage first false
stage --needs first second true' second

if [ $failures -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "stage runner: every case as expected"
