#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Usage: scripts/install-deps.sh [build|python|test]
#          build: the C++ build; python: that and python3 with venv, for
#          `pip install .` into a virtual environment; test: both and the
#          test tools
#        scripts/install-deps.sh only PACKAGE...  (just those, for a suite)
# Only missing packages are installed; when another apt holds its lock, this
# waits for it (up to ten minutes) and says so.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
what="${1:-build}"

case "$what" in
  only)
    shift
    packages=("$@")
    ;;
  build | python | test)
    packages=(cmake g++ make pkg-config libxcb1-dev libxcb-shm0-dev
              libxcb-icccm4-dev libfreetype-dev
              libfontconfig-dev fonts-wine fonts-dejavu-core
              # replay files are zlib streams
              zlib1g-dev)
    if [ "$what" != build ]; then
      # A fresh Debian has no python3; python3-venv brings ensurepip's pip.
      # The wheel loads the libraries with ctypes: no Python headers needed.
      packages+=(python3 python3-venv)
    fi
    if [ "$what" = test ]; then
      # The window tests look at the window through Xlib, as other clients do.
      packages+=(googletest libgtest-dev libbenchmark-dev libcairo2-dev xvfb
                 x11-utils libx11-dev locales
                 # NumPy for the batch engine's Python suite, pytest for all
                 python3-numpy python3-pytest)
    fi
    ;;
  *)
    echo "$0: unknown group '$what'" >&2
    echo "usage: $0 [build|python|test] | only PACKAGE..." >&2
    exit 2
    ;;
esac

install_packages "${packages[@]}"
