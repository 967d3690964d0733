# Shared by the suites of other Linux processors (.ci/suites/arm64.sh,
# s390x.sh); source it from the repository's root after scripts/lib.sh.
# qemu_suite ARCH BUDGET: cross-builds the module, the batch engine and their
# tests with cmake/toolchain-ARCH-linux-gnu.cmake (headless, warnings as
# errors, Release) in build-ARCH, and runs the tests under qemu-ARCH through
# ctest, the golden trace and the batch trace among them: the same bytes as
# on x86-64. Fails when build and tests together take more than BUDGET
# seconds. With DEBIAN_ARCH (arm64), the target's zlib comes from Debian's
# multiarch zlib1g-dev:DEBIAN_ARCH, so the batch engine reads replay files and
# the x87 engine's files (tests/replay/) must replay there bit for bit.
qemu_suite() {
  local arch="$1" budget="$2" debian_arch="${3:-}" start=$SECONDS
  local build="build-$arch"
  if [ -n "$debian_arch" ] &&
     ! dpkg --print-foreign-architectures | grep -qx "$debian_arch"; then
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" dpkg --add-architecture "$debian_arch"
  fi
  # The build machine's FreeType and fontconfig and its font bake the
  # picture's glyphs; GoogleTest is built from Debian's sources; localedef
  # and the locale sources make the comma locale the tests compile.
  install_packages "g++-$arch-linux-gnu" qemu-user cmake make pkg-config g++ \
    libfreetype-dev libfontconfig-dev fonts-wine googletest libgtest-dev \
    locales ${debian_arch:+"zlib1g-dev:$debian_arch"}
  cmake -S . -B "$build" -U 'VELKOR_*' -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$arch-linux-gnu.cmake" \
    -DVELKOR_WARNINGS_AS_ERRORS=ON -DVELKOR_BUILD_BENCH=OFF \
    -DVELKOR_BUILD_EXAMPLES=OFF >/dev/null
  timeout "$budget" cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 ||
    { cat "$build/build.log"; echo "$arch: the cross build failed" >&2; return 1; }
  if [ -n "$debian_arch" ] && ! ctest --test-dir "$build" -N |
     grep -q 'Replay\.FilesOfTheX87EngineReplayOnThisOne$'; then
    echo "$arch: the build found no zlib of the target's: no replay test" >&2
    return 1
  fi
  local left=$((budget - (SECONDS - start)))
  [ "$left" -gt 0 ] || { echo "$arch: over the budget of $budget s" >&2; return 1; }
  # The README check needs nothing of the target; it runs with the native
  # tests. Of the batch engine's 1024-game cases, each some 100 s under
  # qemu, one runs (two threads): the native suites run all of them, and the
  # smaller cases and the batch trace show the arithmetic here.
  DISPLAY= timeout "$left" ctest --test-dir "$build" -j"$(nproc)" \
    --output-on-failure -E '^docs\.|1024_games_[18]_threads' ||
    { echo "$arch: tests failed (or ran past the budget of $budget s)" >&2; return 1; }
  echo "$arch: built and tested under qemu in $((SECONDS - start)) s (budget $budget s)"
}
