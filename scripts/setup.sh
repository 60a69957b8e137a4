#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing: with no argument those that building,
# testing and the demo need; with --demo only those that building and running the demo need
# (scripts/demo.sh); otherwise the packages named as arguments (scripts/build32.sh names the
# i386 ones). Does nothing and prints nothing when every package is already there; otherwise
# shows one line while apt works, and apt's log only when it fails.
set -euo pipefail

# The library and the demos: compiler and build tools, FFmpeg with its ffmpeg tool (the demos
# make their streams with it), XCB, ALSA with the plugins that lead its default device to a
# desktop's sound server, and Xvfb with xdpyinfo for a machine without an X server.
demo_packages=(
  build-essential cmake pkg-config ninja-build
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libxcb1-dev libxcb-shm0-dev xvfb x11-utils
  libasound2-dev libasound2-plugins
)
# The tests and benchmarks beside: GoogleTest and Google Benchmark, the reference codecs the
# tests compare with (libjpeg-turbo's cjpeg makes their grey, 4:4:0 and 4:1:1 JPEG pictures),
# the RTSP test server, aplay, and clang for the fuzz targets and the sanitizer runtime.
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  alsa-utils libspandsp-dev libjpeg62-turbo-dev libjpeg-turbo-progs
  libgstrtspserver-1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  clang libclang-rt-14-dev
)
case "${1:-}" in
  "") packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
  --demo) packages=("${demo_packages[@]}") ;;
  *) packages=("$@") ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp "${TMPDIR:-/tmp}/qkplayer-setup.XXXXXX.log")
printf 'setup: installing %s ... ' "${missing[*]}"
if $SUDO apt-get update -q >"$log" 2>&1 &&
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
  echo done
  rm -f "$log"
else
  echo failed
  cat "$log" >&2
  echo "setup: apt-get failed; its log is $log" >&2
  exit 1
fi
