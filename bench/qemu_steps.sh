#!/usr/bin/env bash
# The flying step under qemu-user (ARM64, s390x) beside the native one, for
# docs/benchmarks.md: velkor_step_host of each headless cross build on its
# own module (the portable arithmetic), no target. Where a cross compiler or
# qemu is missing that processor is left out. Writes the figures as JSON to
# the file given (default bench/results/qemu.json), for bench/write_table.py.
#   bench/qemu_steps.sh [<qemu.json>]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-bench/results/qemu.json}"
steps=200000
native="${VELKOR_BENCH_BUILD_DIR:-build-bench}"
[ -d "$native" ] || cmake --preset bench -B "$native" >/dev/null
cmake --build "$native" -j"$(nproc)" --target velkor_dll velkor_step_host >/dev/null
# row NAME OUTPUT: the table's row; the run's final state must be the
# native one.
state=""
row() {
  local got
  got="$(sed -n 's/^state=//p' <<<"$2")"
  [ -z "$state" ] && state="$got"
  [ "$got" = "$state" ] || { echo "$1 ended in another state" >&2; exit 1; }
  rows+=("$1"$'\t'"$(sed -n "s/^step_ns=//p" <<<"$2")")
}
rows=()
row "x86-64, native, x87" \
  "$("$native/bench/velkor_step_host" "$native/velkor_dll.so" "$steps")"
for arch in aarch64 s390x; do
  if ! command -v "$arch-linux-gnu-g++" >/dev/null ||
     ! command -v "qemu-$arch" >/dev/null; then
    echo "no cross compiler or qemu for $arch: left out" >&2
    continue
  fi
  build="build-$arch-bench"
  cmake --preset "$arch" -B "$build" -DVELKOR_BUILD_TESTS=OFF \
    -DVELKOR_BUILD_BENCH=ON -DVELKOR_WARNINGS_AS_ERRORS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target velkor_dll velkor_step_host >/dev/null
  # The cross C library before a multiarch one of the target (as the
  # toolchain file's emulator).
  row "$arch under qemu-$arch, portable" "$("qemu-$arch" \
    -L "/usr/$arch-linux-gnu" -E "LD_LIBRARY_PATH=/usr/$arch-linux-gnu/lib" \
    "$build/bench/velkor_step_host" \
    "$build/velkor_dll.so" "$steps")"
done
python3 - "$out" "$(printf '%s\n' "${rows[@]}")" "$(qemu-aarch64 --version | head -1)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PYTHON'
import json, sys
path, rows, qemu, load = sys.argv[1:]
rows = [dict(zip(("build", "step_ns"), line.split("\t")))
        for line in rows.splitlines() if line]
for row in rows:
    row["step_ns"] = float(row["step_ns"])
with open(path, "w") as out:
    json.dump({"qemu": qemu, "load_average": load, "rows": rows}, out,
              indent=1)
    out.write("\n")
PYTHON
echo "wrote the qemu figures into $out"
