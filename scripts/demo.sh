#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the library and the demo (no tests, no benchmarks)
# and runs the demo with the arguments given: `scripts/demo.sh --help` lists them.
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
  cmake --build build -j "$jobs" --target qkdemo >>"$log" 2>&1; then
  echo done
else
  echo failed
  cat "$log" >&2
  echo "demo.sh: the build failed; its log is $log" >&2
  exit 1
fi
exec build/examples/qkdemo "$@"
