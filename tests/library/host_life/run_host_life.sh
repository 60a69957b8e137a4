#!/usr/bin/env bash
# Runs the host's life of a player (host_life) and judges what it left behind: its own checks
# passed, the library printed nothing on standard error but its own debug lines, every file
# it wrote decodes without a message from FFmpeg and holds pictures, and the sound it played
# through ALSA's "default" device is not silence. ALSA is routed to files by a configuration of
# this run's own, so no sound card is needed: playback goes to a raw file, capture reads a tone.
#   run_host_life.sh <host_life> <libqkplayer.so> <work folder> <lock file> <fixture folder>
set -euo pipefail
host=$1
lib=$2
work=$3
lock=$4
fixtures=$5
ffmpeg=${QK_FFMPEG:-ffmpeg}
ffprobe=${QK_FFPROBE:-ffprobe}
alsa_conf=${QK_ALSA_CONF:-/usr/share/alsa/alsa.conf}

rm -rf "$work"
mkdir -p "$work"
[ -f "$alsa_conf" ] || { echo "no ALSA configuration at $alsa_conf"; exit 1; }
cat >"$work/asoundrc" <<CONF
pcm.!default {
  type asym
  playback.pcm { type file slave.pcm "null" format "raw" file "$work/played.raw" }
  capture.pcm { type file slave.pcm "null" format "raw" file "$work/captured.raw" infile "$fixtures/host_tone.s16" }
}
CONF
# The system configuration first (it defines the plugins), this run's after it.
export ALSA_CONFIG_PATH=$alsa_conf:$work/asoundrc

# One window test at a time on the X server, so that no window covers another.
status=0
flock "$lock" "$host" "$lib" "$work" "$fixtures/host_camera.avi" "$fixtures/host_camera.h264" \
  "$fixtures/host_camera.alaw" >"$work/stdout.log" 2>"$work/stderr.log" || status=$?
cat "$work/stdout.log"
failed=0
if [ $status -ne 0 ]; then
  echo "host_life ended with status $status; its standard error:"; cat "$work/stderr.log"; exit 1
fi

# The debug lines that the library prints when its threads end and a player is destroyed.
unexpected=$(grep -v -x -F \
  -e '-------------Decoder Thread Exit-----------' \
  -e '+++++++++++++++Display Thread Exit+++++++++++++' \
  -e '-------------Encoder Thread Exit-----------' \
  -e '333333333333333333333333333333' "$work/stderr.log" || true)
if [ -n "$unexpected" ]; then
  echo "the library printed on standard error:"; echo "$unexpected"; failed=1
fi

files=$(sed -n 's/^wrote //p' "$work/stdout.log")
[ "$(wc -l <<<"$files")" -eq 8 ] || { echo "expected 8 files written, got: $files"; failed=1; }
for file in $files; do
  if [ ! -s "$file" ]; then
    echo "$file is missing or empty"; failed=1; continue
  fi
  messages=$("$ffmpeg" -nostdin -v error -threads 1 -i "$file" -f null - 2>&1 || echo "ffmpeg failed")
  if [ -n "$messages" ]; then
    echo "$file does not decode cleanly:"; echo "$messages"; failed=1
  fi
  pictures=$("$ffprobe" -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$file" || echo 0)
  [ "${pictures:-0}" -ge 1 ] || { echo "$file holds no picture"; failed=1; }
  echo "$file: $pictures picture(s)"
done

# Samples of the played sound that are not silence (16-bit, 8000 a second).
sounding=$(perl -0777 -ne 'print scalar grep { abs($_) > 64 } unpack("s<*", $_)' "$work/played.raw" 2>/dev/null || echo 0)
echo "played sound: $sounding samples not silent"
[ "$sounding" -ge 8000 ] || { echo "less than a second of sound was played"; failed=1; }

[ $failed -eq 0 ] && echo "the host's life left only decodable files and the library's own debug lines"
exit $failed
