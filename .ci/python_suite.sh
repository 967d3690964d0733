# shellcheck shell=bash
# Shared by the Python suites (.ci/suites/python-*.sh); source it from the
# repository's root. Each suite is a client of its own in a virtual
# environment of its own, made afresh with the first python3 on PATH and
# filled from PyPI by `pip install` of the repository's root, as a user
# installs it.

# fresh_venv NAME PIP_ARGUMENTS...: makes build-venvs/NAME, installs into
# it (the package's C++ build with warnings as errors, as in every suite),
# says how long that took and how much it holds, and sets $python.
fresh_venv() {
  local name="$1" start=$SECONDS
  shift
  local venv="$PWD/build-venvs/$name"
  rm -rf "$venv"
  python3 -m venv "$venv"
  "$venv/bin/pip" install --quiet --disable-pip-version-check \
    --config-settings=cmake.define.VELKOR_WARNINGS_AS_ERRORS=ON "$@"
  echo "$name: pip install $* took $((SECONDS - start)) s," \
    "the environment holds $(du -sm "$venv" | cut -f1) MiB"
  "$venv/bin/pip" list --disable-pip-version-check 2>/dev/null |
    grep -iE '^(velkor|numpy|gymnasium|pettingzoo|stable.baselines3|supersuit|torch|ray|moviepy|imageio|imageio.ffmpeg|matplotlib) ' || true
  python="$venv/bin/python"
}

# run_arena_tests FILE...: pytest on python/tests/arena/FILE... with the
# installed package (the tests' folder holds no copy of it), failing if
# what imports is not the installed one. It returns its status (a suite
# goes on to its next environment), so it chains with && rather than
# leaning on set -e, which a caller's || turns off.
run_arena_tests() {
  (
    cd python/tests/arena || exit
    # Ray's workers import what the tests hand them by reference (a policy
    # defined in a test module): Ray 2.10's find the tests' folder only on
    # PYTHONPATH (newer ones are given the driver's path).
    export PYTHONPATH="$PWD${PYTHONPATH:+:$PYTHONPATH}"
    "$python" -c 'import sys, velkor
where = velkor.__file__
print("velkor from", where)
sys.exit("site-packages" not in where)' &&
      "$python" -m pytest -p no:cacheprovider -v "$@"
  )
}
