#!/usr/bin/env bash
# velkor.gym and velkor.multi, installed as `pip install ".[pettingzoo]"`,
# against Gymnasium's env checker, PettingZoo's API and seed tests and
# RecordVideo (which writes through MoviePy).
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/python_suite.sh
fresh_venv gymnasium ".[gymnasium,pettingzoo]" pytest moviepy
run_arena_tests test_gym.py test_multi.py
