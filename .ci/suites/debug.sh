#!/usr/bin/env bash
# time budget: 1200 s
# The same tests on an unoptimised build: the numbers and the picture must not
# depend on the optimiser.
set -euo pipefail
cd "$(dirname "$0")/../.."
VELKOR_BUILD_DIR=build-debug VELKOR_PRESET=debug scripts/test.sh
