#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the library and the demos (no tests, no benchmarks)
# and runs the player demo: a camera-like stream played in an X11 window with sound (keys: space
# pause, right arrow one picture on, + and - speed, q quit). Without an X server it plays into
# Xvfb for a few seconds and writes a picture of the window to build/qkplayer-demo.png.
#   scripts/demo.sh [player demo arguments]   the player demo
#   scripts/demo.sh --decoder [arguments]     the decoder-interface demo (--decoder --help lists them)
# The build shows one progress line; its log goes to build/demo-build.log and is printed only
# when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=${QK_JOBS:-$(nproc)}
mkdir -p build
log=build/demo-build.log
printf 'building qkplayer ... '
if cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1 &&
  cmake --build build -j "$jobs" --target qkdemo qkplayer_demo >>"$log" 2>&1; then
  echo done
else
  echo failed
  cat "$log" >&2
  echo "demo.sh: the build failed; its log is $log" >&2
  exit 1
fi

if [ "${1:-}" = "--decoder" ]; then
  shift
  exec build/examples/qkdemo "$@"
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec build/examples/qkplayer_demo "$@"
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
DISPLAY=$display build/examples/qkplayer_demo --seconds 8 --snapshot build/qkplayer-demo.ppm "$@"
ffmpeg -nostdin -v error -y -i build/qkplayer-demo.ppm build/qkplayer-demo.png && rm -f build/qkplayer-demo.ppm
echo "demo.sh: the window's last picture is build/qkplayer-demo.png"
