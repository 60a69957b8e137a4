#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds qkplayer with its tests and runs every test.
#   scripts/test.sh             plain build in build/
#   scripts/test.sh --sanitize  the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, in build-san/
#   scripts/test.sh --tsan      the threaded tests under ThreadSanitizer, in build-tsan/
#   scripts/test.sh --i386      a 32-bit x86 build, in build-i386/ (scripts/build32.sh installs its packages)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=plain
case "${1:-}" in
  --sanitize) mode=sanitize ;;
  --tsan) mode=tsan ;;
  --i386) mode=i386 ;;
  "") ;;
  *) echo "usage: $0 [--sanitize|--tsan|--i386]" >&2; exit 2 ;;
esac

bash scripts/setup.sh

jobs=$(nproc)
case "$mode" in
  plain)    dir=build;      flags=() ;;
  sanitize) dir=build-san;  flags=(-DQK_SANITIZE=ON -DQK_BUILD_BENCH=OFF) ;;
  tsan)     dir=build-tsan; flags=(-DQK_TSAN=ON -DQK_BUILD_BENCH=OFF) ;;
  i386)     dir=build-i386; flags=(--toolchain cmake/i386-linux.cmake -DQK_BUILD_BENCH=OFF) ;;
esac

if [ "$mode" = i386 ]; then
  # The RTSP test server is a GStreamer program whose i386 packages cannot be installed beside
  # this machine's; it runs as a separate process, so the 32-bit tests use the x86-64 one.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target rtsp_test_server
  flags+=(-DQK_HOST_RTSP_TEST_SERVER="$PWD/build/tests/codec/rtsp_test_server")
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}"
cmake --build "$dir" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# The display tests also run once against a real X server.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  Xvfb :99 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:99
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X99 ] && break; sleep 0.1; done
fi

label_args=()
[ "$mode" = tsan ] && label_args=(-L threads)
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 "${label_args[@]}"
