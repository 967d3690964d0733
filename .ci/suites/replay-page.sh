#!/usr/bin/env bash
# time budget: 900 s
# The replay page (python/velkor/page.py) in Debian's Chromium, headless,
# driven by Playwright from PyPI (no browser download): velkor_batch.wasm
# and the native batch engine built here, then python/tests/page/ in a
# virtual environment of its own, which prints the page's speed.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
start=$SECONDS
budget=600
install_packages chromium clang lld wasi-libc libc++-dev-wasm32 \
  libclang-rt-dev-wasm32 cmake make pkg-config g++ libfreetype-dev \
  libfontconfig-dev fonts-wine zlib1g-dev python3-venv libxcb1-dev \
  libxcb-shm0-dev libxcb-icccm4-dev
wasm=build-page-wasm
native=build-page
cmake --preset wasm -B "$wasm" -DVELKOR_BUILD_TESTS=OFF >/dev/null
cmake --preset libraries -B "$native" >/dev/null
timeout "$budget" cmake --build "$wasm" -j"$(nproc)" --target velkor_batch_wasm
timeout "$budget" cmake --build "$native" -j"$(nproc)" --target velkor_batch
venv="$PWD/build-venvs/replay-page"
rm -rf "$venv"
python3 -m venv "$venv"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 "$venv/bin/pip" install --quiet \
  --disable-pip-version-check numpy pytest playwright
(
  cd python/tests/page
  PYTHONPATH="$OLDPWD/python" VELKOR_BATCH="$OLDPWD/$native/libvelkor_batch.so" \
    VELKOR_WASM="$OLDPWD/$wasm/velkor_batch.wasm" \
    timeout "$budget" "$venv/bin/python" -m pytest -p no:cacheprovider -v -s \
    test_page.py
)
echo "replay-page: built and tested in $((SECONDS - start)) s (budget $budget s)"
