#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need, or the packages
# named as arguments (scripts/build32.sh names the i386 ones). Does nothing and prints nothing
# when every package is already there; otherwise shows one line while apt works, and apt's log
# only when it fails.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  ffmpeg libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libxcb1-dev libxcb-shm0-dev xvfb x11-utils
  libasound2-dev libasound2-plugins alsa-utils
  libspandsp-dev libjpeg62-turbo-dev
  libgstrtspserver-1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  clang libclang-rt-14-dev
)
if [ $# -gt 0 ]; then packages=("$@"); fi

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
