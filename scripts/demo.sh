#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds qkplayer and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target qkdemo
exec build/examples/qkdemo "$@"
