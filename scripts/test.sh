#!/usr/bin/env bash
# Builds everything and runs all tests. Window tests need a display: under
# .ci/run an Xvfb of its own provides one; without any they are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
build="${VELKOR_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release ${VELKOR_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" ${VELKOR_CTEST_ARGS:-}
