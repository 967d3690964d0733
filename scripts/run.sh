#!/usr/bin/env bash
# Builds the module and the autopilot and flies a whole game: paced in the
# window where there is a display, headless at full speed otherwise.
# Arguments go to the autopilot (scripts/run.sh --help lists them).
# The build is build-run/, of its own, so that it and scripts/test.sh's
# build/ never reconfigure each other.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
scripts/install-deps.sh build
build_autopilot build-run
exec build-run/examples/autopilot "$@"
