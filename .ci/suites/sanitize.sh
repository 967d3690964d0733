#!/usr/bin/env bash
# time budget: 1800 s
# The whole test suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (-DVELKOR_SANITIZE=ON) in a build of its own.
# Any report fails the test it comes from; leaks are suppressed only in
# third-party libraries (tests/lsan.supp).
set -euo pipefail
cd "$(dirname "$0")/../.."
export ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
# Quoted: the sanitizers split their options at spaces, which a checkout
# path may hold.
export LSAN_OPTIONS="suppressions='$PWD/tests/lsan.supp':print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
VELKOR_BUILD_DIR=build-sanitize VELKOR_PRESET=sanitize scripts/test.sh
