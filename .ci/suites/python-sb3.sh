#!/usr/bin/env bash
# time budget: 900 s
# velkor.sb3 with Stable-Baselines3 (`pip install ".[sb3]"`), and
# velkor.multi through SuperSuit into SB3 (with the pettingzoo extra): once
# with the newest releases, once with the oldest the extras allow
# (python/constraints-oldest.txt).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
. .ci/python_suite.sh
clients=(".[sb3,pettingzoo]" supersuit pytest)
tests=(test_sb3.py test_supersuit.py)
# PyTorch from PyPI brings its CUDA libraries: 3 GB of wheels, 5.7 GiB
# installed. Both environments take the same PyTorch, so the wheels of both
# come down once, into a folder that the installs then take them from alone
# (pip's own cache is off: it would keep yet another copy). One environment
# is on disk at a time.
export PIP_NO_CACHE_DIR=1
wheels=build-venvs/sb3-wheels
on_exit "rm -rf build-venvs/sb3 build-venvs/sb3-oldest $wheels"
start=$SECONDS
rm -rf "$wheels"
python3 -m venv build-venvs/sb3
download=(build-venvs/sb3/bin/pip download --quiet --disable-pip-version-check
  -d "$wheels" scikit-build-core "${clients[@]}")
"${download[@]}"
"${download[@]}" -c python/constraints-oldest.txt
echo "sb3: the wheels of both environments took $((SECONDS - start)) s" \
  "to download, $(du -sm "$wheels" | cut -f1) MiB"
local_only=(--no-index --find-links "$wheels")
status=0
fresh_venv sb3 "${local_only[@]}" "${clients[@]}"
run_arena_tests "${tests[@]}" || status=1
rm -rf build-venvs/sb3
fresh_venv sb3-oldest "${local_only[@]}" -c python/constraints-oldest.txt \
  "${clients[@]}"
run_arena_tests "${tests[@]}" || status=1
exit "$status"
