#!/usr/bin/env bash
# Runs the demo as a user runs it and checks its exit status and what it says:
#   qkdemo_command_line.sh <qkdemo> <a small AVI file with pictures and sound> <ffprobe>
set -uo pipefail
demo=$1 media=$2 ffprobe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'plain words\n' >"$work/notes.txt"
failures=0

# expect <exit status> <text the output must hold> <text it must not hold, or -> <arguments...>
expect() {
  local status=$1 holds=$2 lacks=$3
  shift 3
  local output rc
  output=$("$demo" "$@" 2>&1)
  rc=$?
  local unwanted=false
  if [ "$lacks" != - ] && [[ "$output" == *"$lacks"* ]]; then unwanted=true; fi
  if [ "$rc" -ne "$status" ] || [[ "$output" != *"$holds"* ]] || $unwanted; then
    echo "FAILED: qkdemo $* exited $rc (expected $status, holding \"$holds\", not \"$lacks\"):"
    echo "$output"
    failures=$((failures + 1))
  fi
}

expect 0 "usage: qkdemo" - --help
expect 0 "usage: qkdemo" - -h
expect 0 "usage: qkdemo" - "$work/missing.avi" --help
expect 2 "unknown option --bogus" - --bogus
expect 2 "one argument too many" - a b c
expect 1 "$work/missing.avi does not open: no such file" - "$work/missing.avi"
expect 1 "$work/notes.txt does not open: not a media file" - "$work/notes.txt"
expect 1 "$work does not open: is a directory" - "$work"
expect 1 "rtsp://127.0.0.1:1/x does not open: connection refused" - rtsp://127.0.0.1:1/x
# A recording that cannot open is reported and never announced as made.
expect 1 "cannot record to $work/no-folder/copy.avi" "recorded to" "$media" "$work/no-folder/copy.avi"
expect 0 "recorded to $work/copy.avi" "failed" "$media" "$work/copy.avi"

# What was announced as recorded is a file FFmpeg reads pictures and sound from.
pictures=$("$ffprobe" -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
  -of csv=p=0 "$work/copy.avi" 2>/dev/null)
sound=$("$ffprobe" -v error -select_streams a:0 -show_entries stream=codec_type -of csv=p=0 "$work/copy.avi" 2>/dev/null)
if ! [[ "$pictures" =~ ^[0-9]+$ ]] || [ "$pictures" -lt 20 ] || [ "$sound" != audio ]; then
  echo "FAILED: the recording holds \"$pictures\" pictures (at least 20 expected) and sound \"$sound\""
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "every case passed"
