#!/usr/bin/env bash
# Builds a Release tree, runs the benchmarks and writes docs/benchmarks.md.
# With a display in DISPLAY the window figures (presenting under X) are
# measured too; without one they are left out.
# Usage: scripts/bench.sh [extra velkor_bench arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
build="${VELKOR_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELKOR_BUILD_TESTS=OFF \
      -DVELKOR_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target velkor_bench >/dev/null

# One CPU for the whole run, so that the side-by-side timings share a core
# and its caches; the hosts of the run benchmarks inherit it.
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$(($(nproc) - 1))"); fi
json="$build/benchmarks.json"
"${pin[@]}" "$build/bench/velkor_bench" \
  --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_out="$json" \
  --benchmark_out_format=json "$@"
python3 bench/write_table.py "$json" > docs/benchmarks.md
echo "wrote docs/benchmarks.md"
