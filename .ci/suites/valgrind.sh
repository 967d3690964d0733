#!/usr/bin/env bash
# time budget: 900 s
# A shorter stretch of the soak (tests/soak_host.cpp) under valgrind's
# memcheck: no error, nothing lost, and no growth: the heap still in use at
# exit is the same after a stretch four times as long, and after three runs
# (three loads of the module) as after one. Headless, and with a window (on an
# Xvfb of its own where there is no display). Then the batch engine's
# pictures with allocations refused (tests/batch_out_of_memory_test.cpp, every
# 20th allocation): no error in what goes on after a failed one.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh

scripts/install-deps.sh only valgrind

build="build-valgrind"
cmake --preset valgrind -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target soak_host velkor_dll \
  batch_out_of_memory_test

# memcheck NAME STEPS DRAW_EVERY: fails on any error or lost block, and
# prints what was still in use at exit (the module's third-party libraries
# are kept loaded, so that what they hold for good is not counted lost).
memcheck() {
  local log="$build/memcheck-$1.log"
  if ! valgrind --error-exitcode=99 --child-silent-after-fork=yes \
      --leak-check=full --show-leak-kinds=all \
      --errors-for-leak-kinds=definite,indirect,possible \
      --suppressions=tests/valgrind.supp --log-file="$log" \
      "$build/tests/soak_host" "$build/velkor_dll.so" "$2" "$3" 7 \
      --keep-libraries >/dev/null; then
    cat "$log"
    echo "memcheck $1: errors or lost memory (above)"
    exit 1
  fi
  grep -m1 "in use at exit" "$log" | sed 's/^==[0-9]*== *//'
}

# same WHAT A B: the two reports of heap in use at exit must be equal.
same() {
  echo "$1: $2 / $3"
  if [ "$2" != "$3" ]; then
    echo "memory grows with $1"
    exit 1
  fi
}

# A run ends after 3001 pictures: with one at every step, 3001 steps. The
# loader's own bookkeeping of the libraries kept loaded settles during the
# first loads, so runs are compared from the third on.
(
  unset DISPLAY
  short=$(memcheck short 20000 100)
  long=$(memcheck long 80000 100)
  same "a longer stretch" "$short" "$long"
  three=$(memcheck three-runs 9003 1)
  five=$(memcheck five-runs 15005 1)
  same "more runs" "$three" "$five"
)
if [ -z "${DISPLAY:-}" ]; then start_xvfb; fi
short=$(memcheck window-short 2000 10)
long=$(memcheck window-long 8000 10)
same "a longer stretch in a window" "$short" "$long"

# The test's own malloc refuses allocations: valgrind must leave it in place
# (nouserintercepts) and take the C library's under it; operator new goes to
# valgrind's directly, so here only the C libraries' allocations are refused
# (the test alone refuses the engine's too). A memcheck error in a render's
# child shows as its exit status 99; what the fontconfig children do is
# contained, and not looked at.
echo "batch pictures with allocations refused"
VELKOR_OOM_STRIDE=20 DISPLAY="" valgrind -q --error-exitcode=99 \
  --soname-synonyms=somalloc=nouserintercepts --leak-check=no \
  --child-silent-after-fork=yes "$build/tests/batch_out_of_memory_test"
