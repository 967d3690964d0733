#!/usr/bin/env bash
# velkor.sb3 with Stable-Baselines3, installed as `pip install ".[sb3]"`.
# PyTorch from PyPI brings its CUDA libraries: about 80 s and 5.7 GB on two
# cores here.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/python_suite.sh
# No copy of the wheels in pip's cache: it would double the disk it takes.
PIP_NO_CACHE_DIR=1 fresh_venv sb3 ".[sb3]" pytest
run_arena_tests test_sb3.py
rm -rf build-venvs/sb3  # gigabytes nobody needs after the run
