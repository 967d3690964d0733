#!/usr/bin/env bash
# time budget: 600 s
# Offline datasets and the learning baselines, in a venv of their own:
# `python -m velkor dataset` writes small expert, medium and random Minari
# datasets and reads them back with Minari's loader, and each training
# script of examples/train runs a few thousand steps (that it runs, not
# that it learns); one network flies the four drones through PettingZoo.
# PyTorch from PyPI as in the SB3 suite, Minari with its
# writer's needs (JAX, h5py): about 2 minutes and 6 GB on two cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/python_suite.sh
PIP_NO_CACHE_DIR=1 fresh_venv minari ".[sb3,pettingzoo,record]" "minari[create,hdf5]" pytest
run_arena_tests test_dataset.py test_train_bc.py test_finetune_ppo.py \
  test_shared_policy.py
rm -rf build-venvs/minari  # gigabytes nobody needs after the run
