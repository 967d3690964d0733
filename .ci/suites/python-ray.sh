#!/usr/bin/env bash
# velkor.ray on a local Ray cluster of three nodes on the loopback,
# installed as `pip install ".[ray]"` in an environment of its own (RLlib
# pins Gymnasium, so Ray does not share one with the Gymnasium suite).
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/python_suite.sh
fresh_venv ray ".[ray]" pytest psutil
run_arena_tests test_ray.py
