#!/usr/bin/env bash
# Runs scripts/demo.sh as a user runs it, from a folder of their own with paths relative to it,
# on the build folder of this test run (already built, so the script's build step finds
# nothing to do):
#   demo_script.sh <scripts/demo.sh> <build folder> <a small AVI file> <a Matroska file>
set -uo pipefail
script=$1 build=$2 avi=$3 mkv=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$avi" clip.avi
cp "$mkv" movie.mkv
failures=0

# expect <exit status> <text the output must hold> <text it must not hold, or -> <arguments...>
expect() {
  local status=$1 holds=$2 lacks=$3
  shift 3
  local output rc
  output=$(QK_BUILD_DIR=$build bash "$script" "$@" 2>&1)
  rc=$?
  local unwanted=false
  if [ "$lacks" != - ] && [[ "$output" == *"$lacks"* ]]; then unwanted=true; fi
  if [ "$rc" -ne "$status" ] || [[ "$output" != *"$holds"* ]] || $unwanted; then
    echo "FAILED: demo.sh $* exited $rc (expected $status, holding \"$holds\", not \"$lacks\"):"
    echo "$output"
    failures=$((failures + 1))
  fi
}

# One usage for both demos, at once: nothing is built or played.
for help in --help -h "--seconds 3 --help"; do
  # shellcheck disable=SC2086
  expect 0 "scripts/demo.sh --decoder [SOURCE [RECORDING.avi]]" building $help
  # shellcheck disable=SC2086
  expect 0 "usage: scripts/demo.sh [--seconds N]" "playing into Xvfb" $help
done
expect 0 "usage: qkdemo" - --decoder --help

# Relative paths name files of the caller's folder, the recording's as well as the source's.
expect 0 "recorded to copy.avi" "does not open" --decoder clip.avi copy.avi
if ! [ -s "$work/copy.avi" ]; then
  echo "FAILED: the recording is not in the caller's folder"
  failures=$((failures + 1))
fi
expect 1 "missing.avi does not open: no such file" - --decoder missing.avi
expect 1 "movie.mkv does not open: a container this library does not read (Matroska / WebM)" - \
  --decoder movie.mkv

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "every case passed"
