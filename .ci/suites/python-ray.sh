#!/usr/bin/env bash
# time budget: 360 s
# velkor.ray on a local Ray cluster of three nodes on the loopback,
# installed as `pip install ".[ray]"` in an environment of its own (RLlib
# pins Gymnasium, so Ray does not share one with the Gymnasium suite): once
# with the newest releases, once with the oldest the extra allows
# (python/constraints-oldest.txt).
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/python_suite.sh
status=0
fresh_venv ray ".[ray]" pytest psutil
run_arena_tests test_ray.py || status=1
fresh_venv ray-oldest -c python/constraints-oldest.txt ".[ray]" pytest psutil
run_arena_tests test_ray.py || status=1
exit "$status"
