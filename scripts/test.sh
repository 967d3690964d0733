#!/usr/bin/env bash
# Builds everything and runs all tests, the window tests included: without a
# display it starts an Xvfb of its own. Fails when a test fails or when
# there is no test to run.
#
# Environment: VELKOR_BUILD_DIR (default build), VELKOR_CMAKE_ARGS (-DNAME=
# VALUE settings that replace the defaults below, whatever their order, and
# any other cmake arguments), VELKOR_CTEST_ARGS, VELKOR_OFFLINE=1 (skips the
# one test that needs PyPI, python.install).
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

# Every option is set on each run, so that nothing an earlier configure of
# the folder left in its cache carries over; -U drops the cached VELKOR_
# options first, so that any not named here is back at its default.
declare -A option=(
  [CMAKE_BUILD_TYPE]=Release [VELKOR_BUILD_TESTS]=ON [VELKOR_BUILD_BENCH]=ON
  [VELKOR_BUILD_EXAMPLES]=ON [VELKOR_SANITIZE]=OFF [VELKOR_FUZZ]=OFF
  [VELKOR_WARNINGS_AS_ERRORS]=OFF)
other=()
for arg in ${VELKOR_CMAKE_ARGS:-}; do
  case "$arg" in
    -D*=*)
      name="${arg#-D}"
      name="${name%%=*}"
      option["${name%%:*}"]="${arg#*=}"
      ;;
    *) other+=("$arg") ;;
  esac
done
settings=()
for name in "${!option[@]}"; do settings+=("-D$name=${option[$name]}"); done

cmake -S . -B "$build" -U 'VELKOR_*' "${settings[@]}" "${other[@]}"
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
