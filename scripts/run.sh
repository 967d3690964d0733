#!/usr/bin/env bash
# Builds the module and the autopilot and flies a whole game: paced in the
# window where there is a display, headless at full speed otherwise.
# Arguments go to the autopilot: --tour, --fast, --fps N, --steps N.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELKOR_BUILD_TESTS=OFF \
      -DVELKOR_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target velkor_dll autopilot >/dev/null
exec build/examples/autopilot "$@"
