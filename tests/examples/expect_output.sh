# Sourced by the command-line tests of the demos. The sourcing script defines run_under_test
# (runs the program under test with the arguments it is given) and names the program in
# `program_name`; `failures` counts the cases that failed.
failures=0

# expect <exit status> <text the output must hold> <text it must not hold, or -> <arguments...>
expect() {
  local status=$1 holds=$2 lacks=$3
  shift 3
  local output rc
  output=$(run_under_test "$@" 2>&1)
  rc=$?
  local unwanted=false
  if [ "$lacks" != - ] && [[ "$output" == *"$lacks"* ]]; then unwanted=true; fi
  if [ "$rc" -ne "$status" ] || [[ "$output" != *"$holds"* ]] || $unwanted; then
    echo "FAILED: $program_name $* exited $rc (expected $status, holding \"$holds\", not \"$lacks\"):"
    echo "$output"
    failures=$((failures + 1))
  fi
}

# Ends the test: 1 when a case failed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
  fi
  echo "every case passed"
}
