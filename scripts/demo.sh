#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine with what the demo needs, builds the library and the demos
# (no tests, no benchmarks) and runs one of them; --help prints how (the text below). Paths in
# the arguments are taken from the folder the script is called from. The build goes to build/
# of the checkout (QK_BUILD_DIR names another) and shows one progress line; its log goes to
# demo-build.log there and is printed only when the build fails.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/demo.sh [--seconds N] [--snapshot PICTURE.ppm]
       scripts/demo.sh --decoder [SOURCE [RECORDING.avi]]
       scripts/demo.sh -h | --help

Sets up what is missing, builds qkplayer and runs one of its demos.

The player demo makes a camera-like stream (H.264 with G.711 A-law sound) with the ffmpeg
tool, feeds it frame by frame to a player and plays it in an X11 window with sound (space
pauses, the right arrow steps one picture, + and - change the speed, q quits). Without an X
server it plays into Xvfb for 8 seconds and leaves the window's last picture in
build/qkplayer-demo.png.
  --seconds N             quits by itself after N seconds
  --snapshot PICTURE.ppm  writes the window's last picture to this file

The decoder demo (--decoder) feeds the same stream through the decoder interface and counts
what comes out (scripts/demo.sh --decoder --help tells more).
  SOURCE                  a media file or an rtsp:// address, read to its end instead
  RECORDING.avi           also records SOURCE to this AVI file
EOF
}

if [ "${1:-}" != --decoder ]; then
  for argument in "$@"; do
    if [ "$argument" = -h ] || [ "$argument" = --help ]; then
      usage
      exit 0
    fi
  done
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QK_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh" --demo

jobs=${QK_JOBS:-$(nproc)}
mkdir -p "$build"
log=$build/demo-build.log
printf 'building qkplayer ... '
: >"$log"
# A build folder that is already set up (by an earlier run or by scripts/test.sh) keeps its
# settings.
if { [ -f "$build/build.ninja" ] ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >>"$log" 2>&1; } &&
  cmake --build "$build" -j "$jobs" --target qkdemo qkplayer_demo >>"$log" 2>&1; then
  echo done
else
  echo failed
  cat "$log" >&2
  echo "demo.sh: the build failed; its log is $log" >&2
  exit 1
fi

if [ "${1:-}" = --decoder ]; then
  shift
  exec "$build/examples/qkdemo" "$@"
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$build/examples/qkplayer_demo" "$@"
fi

echo "demo.sh: no X server at DISPLAY; playing into Xvfb for 8 seconds instead"
xvfb_dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$xvfb_dir/display" >"$xvfb_dir/log" 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$xvfb_dir"' EXIT
display=""
for _ in $(seq 100); do
  number=$(tr -dc 0-9 <"$xvfb_dir/display" 2>/dev/null || true)
  if [ -n "$number" ] && DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
    display=":$number"
    break
  fi
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "demo.sh: Xvfb did not start:" >&2
  cat "$xvfb_dir/log" >&2
  exit 1
fi
picture=$build/qkplayer-demo
DISPLAY=$display "$build/examples/qkplayer_demo" --seconds 8 --snapshot "$picture.ppm" "$@"
ffmpeg -nostdin -v error -y -i "$picture.ppm" "$picture.png" && rm -f "$picture.ppm"
echo "demo.sh: the window's last picture is $picture.png"
