#!/usr/bin/env bash
# time budget: 1200 s
# velkor.sb3 with Stable-Baselines3 (`pip install ".[sb3]"`), and
# velkor.multi through SuperSuit into SB3 (with the pettingzoo extra): once
# with the newest releases, once with the oldest the extras allow
# (python/constraints-oldest.txt). PyTorch from PyPI brings its CUDA
# libraries: 5.7 GiB an environment, so the first goes before the second
# comes. pip's cache is off: it would keep a third copy of the wheels.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
. .ci/python_suite.sh
export PIP_NO_CACHE_DIR=1
on_exit 'rm -rf build-venvs/sb3 build-venvs/sb3-oldest'
clients=(".[sb3,pettingzoo]" supersuit pytest)
tests=(test_sb3.py test_supersuit.py)
status=0
fresh_venv sb3 "${clients[@]}"
run_arena_tests "${tests[@]}" || status=1
rm -rf build-venvs/sb3
fresh_venv sb3-oldest -c python/constraints-oldest.txt "${clients[@]}"
run_arena_tests "${tests[@]}" || status=1
exit "$status"
