#!/usr/bin/env bash
# Every one of the 2^32 float bit patterns through every form of taking a
# control this processor has, against the plain form (not run by CI).
# Usage: scripts/soak-controls.sh [threads]
# Environment: VELKOR_BUILD_DIR (default build-soak).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VELKOR_BUILD_DIR:-build-soak}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELKOR_BUILD_TESTS=ON \
      -DVELKOR_BUILD_BENCH=OFF -DVELKOR_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target control_rounding_soak >/dev/null
"$build/tests/control_rounding_soak" "$@"
