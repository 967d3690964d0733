#!/usr/bin/env bash
# time budget: 900 s
# ARM64 Linux: the module, the batch engine and their tests cross-built with
# Debian's aarch64 compiler (headless: no window, glyphs baked) and run under
# qemu-aarch64, the golden trace and the batch trace byte for byte as on
# x86-64 and the x87 engine's replay files bit for bit (zlib from Debian's
# multiarch zlib1g-dev:arm64); then the Python wheel built with the same
# toolchain, its libraries checked to be ARM64 code.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
. .ci/qemu_suite.sh
start=$SECONDS
qemu_suite aarch64 600 arm64

# --- the wheel: scikit-build-core with the toolchain file, tagged for the
# target by _PYTHON_HOST_PLATFORM
install_packages python3 python3-venv file
venv="$PWD/build-venvs/arm64-wheel"
rm -rf "$venv" build-aarch64-wheel
mkdir -p build-aarch64-wheel
python3 -m venv "$venv"
"$venv/bin/pip" install --quiet --disable-pip-version-check build
_PYTHON_HOST_PLATFORM=linux-aarch64 timeout 600 "$venv/bin/python" -m build \
  --wheel --outdir build-aarch64-wheel \
  -Ccmake.define.CMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64-linux-gnu.cmake" \
  -Ccmake.define.VELKOR_WARNINGS_AS_ERRORS=ON -Cbuild-dir=build-aarch64-wheel/build \
  >build-aarch64-wheel/build.log 2>&1 ||
  { cat build-aarch64-wheel/build.log; exit 1; }
wheel="$(ls build-aarch64-wheel/*.whl)"
case "$wheel" in
  *-py3-none-linux_aarch64.whl) ;;
  *) echo "arm64: the wheel $wheel is not tagged linux_aarch64" >&2; exit 1 ;;
esac
unpacked="$(mktemp -d)"
on_exit "rm -rf '$unpacked'"
"$venv/bin/python" -m zipfile -e "$wheel" "$unpacked"
for library in velkor_dll.so libvelkor_batch.so libvelkor_viewer.so; do
  file -b "$unpacked/velkor/$library" | grep -q "ARM aarch64" ||
    { echo "arm64: the wheel's $library is not ARM64 code" >&2; exit 1; }
done
echo "arm64: $(basename "$wheel") holds the ARM64 libraries; suite took $((SECONDS - start)) s"
