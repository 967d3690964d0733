#!/usr/bin/env bash
# Builds everything and runs all tests, the window tests included: without a
# display it starts an Xvfb of its own. Fails when a test fails or when
# there is no test to run.
#
# Environment: VELKOR_PRESET (a configure preset of CMakePresets.json,
# default "default"), VELKOR_BUILD_DIR (default build), VELKOR_CMAKE_ARGS
# (further cmake arguments, such as -DNAME=VALUE settings over the preset's),
# VELKOR_CTEST_ARGS, VELKOR_OFFLINE=1 (skips the one test that needs PyPI,
# python.install).
#
# After the tests it lists those skipped, each with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
scripts/install-deps.sh test
build="${VELKOR_BUILD_DIR:-build}"

# The install test builds the package in fresh virtual environments, with
# its build requirements from the package index: asked first, so that an
# unreachable index is said before the build rather than as pip's error.
if [ "${VELKOR_OFFLINE:-0}" != 1 ]; then require_package_index; fi

# The preset sets every VELKOR_ option, so that nothing an earlier configure
# of the folder left in its cache carries over.
# shellcheck disable=SC2086  # VELKOR_CMAKE_ARGS is a list of arguments
cmake --preset "${VELKOR_PRESET:-default}" -B "$build" ${VELKOR_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)"
if [ -z "${DISPLAY:-}" ]; then start_xvfb; fi
# ctest names the tests it skipped but shows none of their output; its JUnit
# file keeps it, for the list of reasons after the run.
junit="$(cd "$build" && pwd)/ctest-junit.xml"
rm -f "$junit"
status=0
# VELKOR_CTEST_ARGS is split into words on purpose.
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" \
  --output-junit "$junit" ${VELKOR_CTEST_ARGS:-} || status=$?
if [ -f "$junit" ]; then python3 scripts/skipped_tests.py "$junit"; fi
exit "$status"
