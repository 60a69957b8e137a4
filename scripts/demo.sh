#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds qkplayer and runs the player demo: a camera-like
# stream played in an X11 window with sound (keys: space pause, right arrow one picture on,
# + and - speed, q quit). Without an X server it plays into Xvfb for a few seconds and writes
# a picture of the window to build/qkplayer-demo.png.
#   scripts/demo.sh [demo arguments]     the player demo
#   scripts/demo.sh --decoder [args]     the decoder-interface demo
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target qkdemo qkplayer_demo

if [ "${1:-}" = "--decoder" ]; then
  shift
  exec build/examples/qkdemo "$@"
fi

screen=${DISPLAY:-}
screen=${screen#*:}
if [ -n "${DISPLAY:-}" ] && [ -e "/tmp/.X11-unix/X${screen%%.*}" ]; then
  exec build/examples/qkplayer_demo "$@"
fi

echo "demo.sh: no X server at DISPLAY; playing into Xvfb for 8 seconds instead"
display=:$((100 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY=$display build/examples/qkplayer_demo --seconds 8 --snapshot build/qkplayer-demo.ppm "$@"
ffmpeg -nostdin -v error -y -i build/qkplayer-demo.ppm build/qkplayer-demo.png && rm -f build/qkplayer-demo.ppm
echo "demo.sh: the window's last picture is build/qkplayer-demo.png"
