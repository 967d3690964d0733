#!/usr/bin/env bash
# Builds the module and the example host and runs a whole game: in the window
# where there is a display, headless at full speed otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELKOR_BUILD_TESTS=OFF \
      -DVELKOR_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target velkor_dll minimal_host >/dev/null
exec build/examples/minimal_host build/velkor_dll.so "$@"
