#!/usr/bin/env bash
# Builds a Release tree, runs the benchmarks, keeps their raw results in
# bench/results/ and writes docs/benchmarks.md and the figures in the README
# and the docs pages from them (bench/write_table.py).
# With a display in DISPLAY the window figures (presenting under X) are
# measured too; without one they are left out.
# Usage: scripts/bench.sh [extra velkor_bench arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
build="${VELKOR_BENCH_BUILD_DIR:-build-bench}"
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" \
      --target velkor_bench velkor_batch_bench velkor_scaling_bench velkor_dll \
      velkor_batch >/dev/null

# The 32-bit Windows DLL's step, under Wine beside the Linux module's, when
# mingw-w64 and Wine are installed (.ci/suites/windows.sh installs them).
win32="${build}-win32"
wineserver_started=""
cleanup() {
  if [ -n "$wineserver_started" ]; then wineserver -k 2>/dev/null || true; fi
}
trap cleanup EXIT
if command -v i686-w64-mingw32-g++ >/dev/null && command -v wine >/dev/null; then
  cmake --preset windows32 -B "$win32" -DVELKOR_BUILD_TESTS=OFF \
        -DVELKOR_WARNINGS_AS_ERRORS=OFF >/dev/null
  cmake --build "$win32" -j"$(nproc)" --target velkor_step_host >/dev/null
  export WINEPREFIX="$PWD/$win32/wineprefix" WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers
  if [ ! -d "$WINEPREFIX" ]; then
    DISPLAY="" timeout 180 wineboot -i </dev/null >/dev/null 2>&1 ||
      { echo "wineboot failed" >&2; exit 1; }
    timeout 60 wineserver -w
  fi
  # One server of this prefix, and its services, for all the runs, so that
  # each starts quickly (exit status 2: it is running already). Started
  # here, the services hold none of the benchmark's pipes open.
  wineserver -p || [ $? -eq 2 ]
  wineserver_started=1
  DISPLAY="" wine cmd /c exit </dev/null >/dev/null 2>&1
  export VELKOR_BENCH_WIN32_DIR="$PWD/$win32"
else
  echo "no mingw-w64 or Wine: the DLL's step is not measured" >&2
fi

# The module again with the portable arithmetic, its step timed beside the
# x87 one's.
portable="${build}-portable"
cmake --preset portable -B "$portable" -DVELKOR_BUILD_TESTS=OFF \
      -DVELKOR_WARNINGS_AS_ERRORS=OFF >/dev/null
cmake --build "$portable" -j"$(nproc)" --target velkor_dll >/dev/null
export VELKOR_BENCH_PORTABLE_DIR="$PWD/$portable"

# One CPU for the whole run, so that the side-by-side timings share a core
# and its caches; the hosts of the run benchmarks inherit it.
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$(($(nproc) - 1))"); fi
results=bench/results
mkdir -p "$results"
python3 bench/write_table.py --machine > "$results/machine.json"
json="$results/velkor_bench.json"
"${pin[@]}" "$build/bench/velkor_bench" \
  --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_out="$json" \
  --benchmark_out_format=json "$@"

# The batch engine uses every core: not pinned. From Python it needs NumPy,
# this Python's or the system's (python3-numpy).
batch_json="$results/batch_bench.json"
"$build/bench/velkor_batch_bench" \
  --benchmark_repetitions=5 --benchmark_min_time=0.2 \
  --benchmark_out="$batch_json" --benchmark_out_format=json
python_json="$results/batch_python.json"
numpy_python=python3
python3 -c "import numpy" 2>/dev/null || numpy_python=/usr/bin/python3
"$numpy_python" bench/batch_python.py "$build/libvelkor_batch.so" \
  "$build/velkor_dll.so" > "$python_json"

# The pool against independent processes over the same games, not pinned.
"$build/bench/velkor_scaling_bench" > "$results/scaling.json"

# The environments through Gymnasium, as a user installs them: the package
# with its gymnasium extra in a virtual environment of its own.
venv="build-venvs/bench"
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
"$venv/bin/pip" install --quiet --disable-pip-version-check ".[gymnasium]"
(cd bench && "../$venv/bin/python" arena_bench.py) > "$results/arena.json"
# The step under qemu, where the cross compilers and qemu are installed
# (.ci/suites/arm64.sh and s390x.sh install them).
bench/qemu_steps.sh "$results/qemu.json"

# The replay page's figures come from its suite (.ci/suites/replay-page.sh
# with VELKOR_BENCH_RESULTS=bench/results); an older run's are kept.
python3 bench/write_table.py
echo "wrote docs/benchmarks.md and the figures in the README and docs"
