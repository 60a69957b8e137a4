#!/usr/bin/env bash
# Runs the demo as a user runs it and checks its exit status and what it says:
#   qkdemo_command_line.sh <qkdemo> <a small AVI file with pictures and sound> <ffprobe>
set -uo pipefail
demo=$1 media=$2 ffprobe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'plain words\n' >"$work/notes.txt"
program_name=qkdemo
run_under_test() { "$demo" "$@"; }
# shellcheck source=expect_output.sh
source "$(dirname "$0")/expect_output.sh"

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

# What was announced as recorded is a file FFmpeg reads pictures and sound from: every picture
# of the source, from its first, byte for byte (the recording starts with the first picture).
video_packets() {
  "$ffprobe" -v error -select_streams v:0 -show_packets -show_data_hash md5 \
    -show_entries packet=data_hash -of csv=p=0 "$1" 2>/dev/null
}
pictures=$(video_packets "$work/copy.avi" | wc -l)
sound=$("$ffprobe" -v error -select_streams a:0 -show_entries stream=codec_type -of csv=p=0 "$work/copy.avi" 2>/dev/null)
if [ "$(video_packets "$work/copy.avi")" != "$(video_packets "$media")" ] || [ "$sound" != audio ]; then
  echo "FAILED: the recording holds $pictures pictures (those of $media expected) and sound \"$sound\""
  failures=$((failures + 1))
fi

finish
