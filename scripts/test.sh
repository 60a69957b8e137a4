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

# QK_JOBS caps the parallel build and test jobs on a shared machine.
jobs=${QK_JOBS:-$(nproc)}
case "$mode" in
  plain)    dir=build;      flags=(-DQK_BUILD_TESTS=ON -DQK_BUILD_BENCH=ON) ;;
  sanitize) dir=build-san;  flags=(-DQK_BUILD_TESTS=ON -DQK_BUILD_BENCH=OFF -DQK_SANITIZE=ON) ;;
  tsan)     dir=build-tsan; flags=(-DQK_BUILD_TESTS=ON -DQK_BUILD_BENCH=OFF -DQK_TSAN=ON) ;;
  i386)     dir=build-i386; flags=(-DQK_BUILD_TESTS=ON -DQK_BUILD_BENCH=OFF --toolchain "$PWD/cmake/i386-linux.cmake") ;;
esac

if [ "$mode" = i386 ]; then
  # The RTSP test server is a GStreamer program whose i386 packages cannot be installed beside
  # this machine's; it runs as a separate process, so the 32-bit tests use the x86-64 one.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQK_BUILD_TESTS=ON >/dev/null
  cmake --build build -j "$jobs" --target rtsp_test_server
  flags+=(-DQK_HOST_RTSP_TEST_SERVER="$PWD/build/tests/codec/rtsp_test_server")
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}"
cmake --build "$dir" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# The display tests also run once against a real X server: an Xvfb of this run's own, and the
# tests start only once it answers. In CI (CI=true) a test that needs X and finds none fails.
xvfb_pid=""
xvfb_dir=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_dir" ]; then rm -rf "$xvfb_dir"; fi
}
trap cleanup EXIT

# Starts Xvfb on a free display and sets DISPLAY once the server answers a client. With
# -displayfd the server itself takes the first display number whose sockets are free (so runs
# side by side never share a server) and writes the number once it listens.
start_xvfb() {
  xvfb_dir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$xvfb_dir/display" >"$xvfb_dir/log" 2>&1 &
  xvfb_pid=$!
  local number=""
  for _ in $(seq 100); do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
    # The number counts once its line is complete.
    if [ "$(wc -l <"$xvfb_dir/display")" -ge 1 ]; then number=$(head -n 1 "$xvfb_dir/display"); fi
    if [ -n "$number" ] && DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
      export DISPLAY=":$number"
      return 0
    fi
    sleep 0.1
  done
  echo "test.sh: Xvfb did not start or did not answer within 10 s:" >&2
  cat "$xvfb_dir/log" >&2
  return 1
}

if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  start_xvfb || [ "${CI:-}" != true ]
fi

label_args=()
[ "$mode" = tsan ] && label_args=(-L threads)
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 "${label_args[@]}"
