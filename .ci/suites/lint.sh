#!/usr/bin/env bash
# time budget: 450 s
# The lint checks of scripts/lint.sh, each over the whole tree: clang-format
# (check only) on every tracked C and C++ file, clang-tidy's checks of
# .clang-tidy over a build's compile commands, ShellCheck on the scripts and
# CI suites, ruff on every Python file and `mypy --strict` on the package
# (both configured in pyproject.toml). Every check runs, whatever failed
# before it; any finding fails the suite. clang-format, clang-tidy and
# ShellCheck are Debian's; ruff and mypy are pinned, so that a new release's
# rules do not fail a run that changed nothing. mypy checks against the
# clients the package imports: NumPy, Gymnasium, PettingZoo, Ray, imageio,
# Matplotlib and Stable-Baselines3, whose VecEnv needs no PyTorch (installed
# without it).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
start=$SECONDS
# clang-tidy reads the compile commands of a configured build.
scripts/install-deps.sh test
install_packages clang-format clang-tidy shellcheck git
venv="$PWD/build-venvs/lint"
rm -rf "$venv"
python3 -m venv "$venv"
pip=("$venv/bin/pip" install --quiet --disable-pip-version-check)
"${pip[@]}" ruff==0.17.8 mypy==2.5.0 numpy gymnasium pettingzoo ray \
  imageio imageio-ffmpeg matplotlib
"${pip[@]}" --no-deps stable-baselines3
echo "lint: the tools took $((SECONDS - start)) s to install"
export PATH="$venv/bin:$PATH"

failed=()
for check in clang-format clang-tidy shellcheck ruff mypy; do
  check_start=$SECONDS
  echo "== lint: $check"
  scripts/lint.sh "$check" || failed+=("$check")
  echo "lint: $check took $((SECONDS - check_start)) s"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "lint: findings of ${failed[*]}"
  exit 1
fi
