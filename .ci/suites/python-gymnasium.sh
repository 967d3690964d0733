#!/usr/bin/env bash
# time budget: 420 s
# velkor.gym and velkor.multi, installed with their extras, against
# Gymnasium's env checker (with the render check, under an Xvfb of its own
# where there is no display), PettingZoo's API and seed tests and RecordVideo
# (which writes through MoviePy); `python -m velkor record` (the record
# extra: imageio's ffmpeg, Matplotlib); the training example's command line
# (without PyTorch); velkor.replay's recorders.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
. .ci/python_suite.sh
# The checker renders every declared mode, "human" in a window of the viewer.
[ -n "${DISPLAY:-}" ] || { install_packages xvfb && start_xvfb; }
status=0
fresh_venv gymnasium ".[gymnasium,pettingzoo,record]" pytest moviepy
run_arena_tests test_gym.py test_multi.py test_record.py test_train_example.py test_replay.py || status=1
# Again with the oldest releases the extras allow, so that the lower bounds
# stay true.
fresh_venv gymnasium-oldest -c python/constraints-oldest.txt \
  ".[gymnasium,pettingzoo,record]" pytest moviepy
run_arena_tests test_gym.py test_multi.py test_record.py test_train_example.py test_replay.py || status=1
exit "$status"
