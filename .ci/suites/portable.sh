#!/usr/bin/env bash
# time budget: 900 s
# The portable arithmetic on x86-64 (-DVELKOR_PORTABLE_ARITHMETIC=ON), as
# every target without an x87 unit builds it: the unit, module and batch
# tests, among them the golden trace, the module under the caller's x87
# settings against an x87 model, and the batch engine against the module.
# Then the simulation's objects are read back: no x87 instruction and no SSE
# arithmetic, comparison or conversion, only moves of the singles' bits. Last
# the scripted run through this build's module and an x87 build's under each
# of the twelve x87 settings.
# Budget: 5 minutes on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="build-portable"

VELKOR_BUILD_DIR="$build" VELKOR_PRESET=portable \
  VELKOR_CTEST_ARGS="-L unit|module|batch --timeout 300" \
  scripts/test.sh

fail() { echo "portable suite: $*" >&2; exit 1; }
grep -qx 'VELKOR_PORTABLE_ARITHMETIC:BOOL=ON' "$build/CMakeCache.txt" ||
  fail "the build did not take the portable arithmetic"

# One set of objects, which the module and the batch engine both link.
objects=("$build"/simulation/CMakeFiles/velkor_simulation.dir/*.o)
[ -e "${objects[0]}" ] || fail "no simulation objects in $build"
for object in "${objects[@]}"; do
  found="$(objdump -d --no-show-raw-insn "$object" |
    awk -F'\t' 'NF >= 2 { split($2, word, " "); print word[1] }' |
    grep -E '^(f[a-z0-9]*|v?(add|sub|mul|div|sqrt|min|max|round|rcp|rsqrt|cmp[a-z]*|u?comi)(ss|sd|ps|pd)|v?cvt[a-z0-9]*)$' |
    sort | uniq -c || true)"
  [ -z "$found" ] || fail "floating-point instructions in $object:"$'\n'"$found"
done
echo "simulation objects: no floating-point arithmetic (${#objects[@]} files)"

# The scripted run through both arithmetics' modules under each of the x87's
# twelve precision and rounding settings: the same bytes from both.
reference="build-portable-x87"
cmake --preset portable -B "$reference" -DVELKOR_PORTABLE_ARITHMETIC=OFF \
      >/dev/null
cmake --build "$reference" -j"$(nproc)" --target velkor_dll trace_host >/dev/null
grep -qx 'VELKOR_TARGET_HAS_X87:INTERNAL=1' "$reference/CMakeCache.txt" ||
  fail "the reference build has no x87 arithmetic"
traces="$(mktemp -d)"
trap 'rm -rf "$traces"' EXIT
for precision in 0x0000 0x0200 0x0300; do
  for rounding in 0x0000 0x0400 0x0800 0x0C00; do
    word="$(printf '0x%04X' $((0x007F | precision | rounding)))"
    for tree in "$reference" "$build"; do
      VELKOR_TRACE_X87_CONTROL="$word" DISPLAY="" \
        "$tree/tests/trace_host" "$tree/velkor_dll.so" "$traces/${tree##*/}.txt" ||
        fail "the trace host failed under $word"
    done
    cmp -s "$traces/${reference##*/}.txt" "$traces/${build##*/}.txt" ||
      fail "the arithmetics' traces differ under control word $word"
    cksum <"$traces/${build##*/}.txt" >>"$traces/sums"
  done
done
# Otherwise the comparison could not tell settings honoured from ignored.
distinct="$(sort -u "$traces/sums" | wc -l)"
[ "$distinct" -gt 1 ] || fail "every setting gave the same trace"
echo "scripted run: the same trace from both arithmetics under all twelve" \
     "settings ($distinct different traces)"
