#!/usr/bin/env bash
# Runs scripts/demo.sh as a user runs it, from a folder of their own with paths relative to it,
# on the build folder of this test run (already built, so the script's build step finds
# nothing to do):
#   demo_script.sh <scripts/demo.sh> <build folder> <a small AVI file> <a Matroska file>
set -uo pipefail
script=$1 build=$2 avi=$3 mkv=$4
program_name=demo.sh
run_under_test() { QK_BUILD_DIR=$build bash "$script" "$@"; }
# shellcheck source=expect_output.sh
source "$(dirname "$0")/expect_output.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$avi" clip.avi
cp "$mkv" movie.mkv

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

finish
