#!/usr/bin/env bash
# The README's example of the player interface is examples/play_file.c as it stands (the first
# C block of the README, verbatim), and the built example plays a file to its end and closes,
# asking for nothing it does not need: no sound device (it runs with an empty ALSA
# configuration, where ALSA reports any device asked for on standard error).
#   readme_example.sh README.md examples/play_file.c <built play_file> <file.avi>
set -euo pipefail
readme=$1
source=$2
program=$3
file=$4
quoted=$(awk '/^```c$/ { inside = 1; next } /^```$/ && inside { exit } inside' "$readme")
if ! diff <(echo "$quoted") "$source" >/dev/null; then
  echo "the README's C example differs from $source:"; diff <(echo "$quoted") "$source" || true; exit 1
fi
errors=$(mktemp)
no_devices=$(mktemp)
trap 'rm -f "$errors" "$no_devices"' EXIT
output=$(ALSA_CONFIG_PATH=$no_devices timeout 60 "$program" "$file" 0 2>"$errors")
echo "$output"
if grep -q '^ALSA lib' "$errors"; then echo "the example asked for a sound device:"; cat "$errors"; exit 1; fi
grep -q -x "playing $file, 1 s" <<<"$output" || { echo "no total time printed"; exit 1; }
grep -q -x '0 pictures drawn' <<<"$output" || { echo "pictures drawn without a window"; exit 1; }
