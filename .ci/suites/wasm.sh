#!/usr/bin/env bash
# time budget: 600 s
# WebAssembly: velkor_batch.wasm built with Debian's clang, wasm-ld, wasi-libc
# and libc++ for wasm32 (cmake/toolchain-wasm32.cmake, warnings as errors),
# then tested in Node through js/velkor_batch.mjs: its exports and imports,
# the C API's edges, and the batch trace, which must be the native engine's
# byte for byte, pictures included.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
start=$SECONDS
budget=120
install_packages clang lld wasi-libc libc++-dev-wasm32 \
  libclang-rt-dev-wasm32 nodejs cmake make pkg-config g++ libfreetype-dev \
  libfontconfig-dev fonts-wine
build="build-wasm"
cmake --preset wasm -B "$build" >/dev/null
timeout "$budget" cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 ||
  { cat "$build/build.log"; echo "wasm: the build failed" >&2; exit 1; }
timeout "$budget" ctest --test-dir "$build" --output-on-failure
echo "wasm: $(stat -c %s "$build/velkor_batch.wasm") bytes, built and tested in $((SECONDS - start)) s (budget $budget s)"
