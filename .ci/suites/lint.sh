#!/usr/bin/env bash
# time budget: 300 s
# ruff on every Python file and `mypy --strict` on the package, configured in
# pyproject.toml ([tool.ruff], [tool.mypy]): any finding fails the suite. The
# tools are pinned, so that a new release's rules do not fail a run that
# changed nothing. mypy checks against the clients the package imports:
# NumPy, Gymnasium, PettingZoo, Ray, imageio, Matplotlib and
# Stable-Baselines3, whose VecEnv needs no PyTorch (installed without it).
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
venv="$PWD/build-venvs/lint"
rm -rf "$venv"
python3 -m venv "$venv"
pip=("$venv/bin/pip" install --quiet --disable-pip-version-check)
"${pip[@]}" ruff==0.17.8 mypy==2.5.0 numpy gymnasium pettingzoo ray \
  imageio imageio-ffmpeg matplotlib
"${pip[@]}" --no-deps stable-baselines3
echo "lint: the tools took $((SECONDS - start)) s to install"
status=0
"$venv/bin/ruff" check --output-format concise . || status=1
"$venv/bin/mypy" --strict python/velkor || status=1
exit "$status"
