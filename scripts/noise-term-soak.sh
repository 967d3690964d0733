#!/usr/bin/env bash
# The step's noise term against the formula as written for all 2^32 seeds
# under every x87 control word (tests/noise_term_sweep.cpp): a soak, outside
# CI. Takes some minutes on four cores.
# Usage: scripts/noise-term-soak.sh [threads, default 4]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VELKOR_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELKOR_BUILD_TESTS=ON \
      >/dev/null
cmake --build "$build" -j4 --target noise_term_sweep >/dev/null
"$build/tests/noise_term_sweep" "${1:-4}"
