#!/usr/bin/env bash
# The flying step under qemu-user (ARM64, s390x) beside the native one, for
# docs/benchmarks.md: velkor_step_host of each headless cross build on its
# own module (the portable arithmetic), no target. Where a cross compiler or
# qemu is missing that processor is left out. Rewrites the marked section of
# the file given (default docs/benchmarks.md).
#   bench/qemu_steps.sh [<benchmarks.md>]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/benchmarks.md}"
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
  rows+=("| $1 | $(printf "%.0f" "$(sed -n "s/^step_ns=//p" <<<"$2")") |")
}
rows=()
row "x86-64, native, x87" \
  "$("$native/bench/velkor_step_host" "$native/velkor_dll.so" "$steps")"
for arch in aarch64 s390x; do
  command -v "$arch-linux-gnu-g++" >/dev/null && command -v "qemu-$arch" >/dev/null ||
    { echo "no cross compiler or qemu for $arch: left out" >&2; continue; }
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
import re, sys
path, rows, qemu, load = sys.argv[1:]
begin, end = "<!-- qemu figures -->", "<!-- /qemu figures -->"
text = "\n".join([begin, "## The step under qemu", "",
    "`bench/qemu_steps.sh`: `velkor_step_host` (four drones flying, as in "
    "\"The 32-bit Windows DLL's step\") through each build's own module, "
    f"one thread, the cross builds under {qemu} (user mode, on this machine; "
    f"load average {load}). "
    "Every build ends in the same state (equal digests). No target: "
    "emulation, not the processors, sets these figures.", "",
    "| Build | ns per flying step |", "|---|---|", rows, end]) + "\n"
old = open(path).read()
pattern = re.compile(re.escape(begin) + ".*?" + re.escape(end) + "\n?", re.S)
new = pattern.sub(lambda m: text, old) if pattern.search(old) else \
    old.rstrip("\n") + "\n\n" + text
open(path, "w").write(new)
PYTHON
echo "wrote the qemu figures into $out"
