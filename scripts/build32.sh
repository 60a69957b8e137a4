#!/usr/bin/env bash
# Builds qkplayer and its tests for 32-bit x86 (i386) in build-i386/ and runs the whole suite.
# Uses Debian's i686 cross compiler and the i386 multiarch libraries beside the x86_64 ones
# (cmake/i386-linux.cmake); the first run adds the i386 architecture to dpkg and installs them.
# The 32-bit programs run natively on the x86_64 kernel; fixtures come from the host's ffmpeg tool.
set -euo pipefail
cd "$(dirname "$0")/.."

i386_packages=(
  g++-i686-linux-gnu
  libavcodec-dev:i386 libavformat-dev:i386 libavutil-dev:i386 libswscale-dev:i386
  libxcb1-dev:i386 libxcb-shm0-dev:i386 libasound2-dev:i386
  libgtest-dev:i386 libgmock-dev:i386 libspandsp-dev:i386 libjpeg62-turbo-dev:i386
)

start=$SECONDS
bash scripts/setup.sh
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
bash scripts/setup.sh "${i386_packages[@]}"
installed=$SECONDS

bash scripts/test.sh --i386
echo "build32: installing took $((installed - start)) s, building and testing $((SECONDS - installed)) s"
