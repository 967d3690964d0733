#!/usr/bin/env bash
# Builds everything and runs all tests, the window tests included: without a
# display it starts an Xvfb of its own. Fails when a test fails or when
# there is no test to run.
#
# Environment: VELKOR_PRESET (a configure preset of CMakePresets.json,
# default "default"), VELKOR_BUILD_DIR (default build), VELKOR_CMAKE_ARGS
# (further cmake arguments, such as -DNAME=VALUE settings over the preset's),
# VELKOR_CTEST_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
scripts/install-deps.sh test
build="${VELKOR_BUILD_DIR:-build}"

# The preset sets every VELKOR_ option, so that nothing an earlier configure
# of the folder left in its cache carries over.
# shellcheck disable=SC2086  # VELKOR_CMAKE_ARGS is a list of arguments
cmake --preset "${VELKOR_PRESET:-default}" -B "$build" ${VELKOR_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)"
if [ -z "${DISPLAY:-}" ]; then start_xvfb; fi
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" \
  ${VELKOR_CTEST_ARGS:-}
