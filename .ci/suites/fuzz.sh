#!/usr/bin/env bash
# time budget: 900 s
# A minute of fuzzing the exports (fuzz/exports_fuzz.cpp) and half a minute
# of the replay reader (fuzz/replay_fuzz.cpp), each from its committed seeds,
# with clang's libFuzzer, ASan and UBSan. A broken invariant or a sanitizer
# report fails the suite; the input that shows it is printed in hex and kept
# in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh only clang libclang-rt-dev

build="build-fuzz"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target exports_fuzz replay_fuzz

# New inputs go to a scratch corpus; the committed seeds are only read.
rm -rf "$build/corpus" "$build/replay_corpus" "$build/findings"
mkdir -p "$build/corpus" "$build/findings"
# Quoted: the sanitizers split their options at spaces, which a checkout
# path may hold.
export LSAN_OPTIONS="suppressions='$PWD/tests/lsan.supp':print_suppressions=0"
status=0
"$build/fuzz/exports_fuzz" -max_total_time=60 -timeout=30 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/findings/" \
  "$build/corpus" fuzz/corpus || status=$?
mkdir -p "$build/replay_corpus"
"$build/fuzz/replay_fuzz" -max_total_time=30 -timeout=30 -rss_limit_mb=2048 \
  -max_len=20000 -print_final_stats=1 -artifact_prefix="$build/findings/" \
  "$build/replay_corpus" fuzz/replay_corpus || status=$?
for finding in "$build"/findings/*; do
  [ -e "$finding" ] || continue
  echo "== $finding"
  od -An -tx1 -v "$finding"
done
exit "$status"
