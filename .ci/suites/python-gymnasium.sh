#!/usr/bin/env bash
# velkor.gym and velkor.multi, installed with their extras, against
# Gymnasium's env checker, PettingZoo's API and seed tests and RecordVideo
# (which writes through MoviePy); `python -m velkor record` (the record
# extra: imageio's ffmpeg, Matplotlib).
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/python_suite.sh
fresh_venv gymnasium ".[gymnasium,pettingzoo,record]" pytest moviepy
run_arena_tests test_gym.py test_multi.py test_record.py
