# shellcheck shell=bash
# Shared by the suites of other Linux processors (.ci/suites/arm64.sh,
# s390x.sh); source it from the repository's root after scripts/lib.sh.
# qemu_suite ARCH BUDGET: cross-builds the module, the batch engine and their
# tests with cmake/toolchain-ARCH-linux-gnu.cmake (headless, warnings as
# errors, Release) in build-ARCH, and runs the tests under qemu-ARCH through
# ctest, the golden trace and the batch trace among them: the same bytes as
# on x86-64. Fails when build and tests together take more than BUDGET
# seconds. With DEBIAN_ARCH (arm64), the target's zlib comes from Debian's
# multiarch zlib1g-dev:DEBIAN_ARCH, so the batch engine reads replay files and
# the x87 engine's files (tests/replay/) must replay there bit for bit. With
# "unpacked" after it, the zlib packages are downloaded and unpacked into the
# build folder instead of installed: where the target's libc6 is not at the
# build machine's version (s390x has left Debian's security archive), the
# multiarch package cannot be installed beside it.
qemu_suite() {
  local arch="$1" budget="$2" debian_arch="${3:-}" how="${4:-installed}"
  local start=$SECONDS build="build-$arch" zlib=()
  if [ -n "$debian_arch" ] &&
     ! dpkg --print-foreign-architectures | grep -qx "$debian_arch"; then
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" dpkg --add-architecture "$debian_arch"
  fi
  # The build machine's FreeType and fontconfig and its font bake the
  # picture's glyphs; GoogleTest is built from Debian's sources; localedef
  # and the locale sources make the comma locale the tests compile.
  local installed_zlib=()
  [ -n "$debian_arch" ] && [ "$how" = installed ] &&
    installed_zlib=("zlib1g-dev:$debian_arch")
  install_packages "g++-$arch-linux-gnu" qemu-user cmake make pkg-config g++ \
    libfreetype-dev libfontconfig-dev fonts-wine googletest libgtest-dev \
    locales "${installed_zlib[@]}"
  if [ -n "$debian_arch" ] && [ "$how" = unpacked ]; then
    unpack_target_zlib "$debian_arch" "$build/zlib" || return 1
    # The library's folder goes into the build tree's run path, where the
    # tests under qemu find it.
    zlib=(-DZLIB_INCLUDE_DIR="$PWD/$build/zlib/usr/include"
          -DZLIB_LIBRARY="$(echo "$PWD/$build"/zlib/lib/*/libz.so.1.*)")
  fi
  cmake --preset "$arch" -B "$build" -U 'ZLIB_*' "${zlib[@]}" >/dev/null
  timeout "$budget" cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 ||
    { cat "$build/build.log"; echo "$arch: the cross build failed" >&2; return 1; }
  # grep reads the whole list: one that stopped at the first match would
  # leave ctest a broken pipe, which pipefail reports as no match.
  if [ -n "$debian_arch" ] && ! ctest --test-dir "$build" -N |
     grep 'Replay\.FilesOfTheX87EngineReplayOnThisOne$' >/dev/null; then
    echo "$arch: the build found no zlib of the target's: no replay test" >&2
    return 1
  fi
  local left=$((budget - (SECONDS - start)))
  [ "$left" -gt 0 ] || { echo "$arch: over the budget of $budget s" >&2; return 1; }
  # The README check needs nothing of the target; it runs with the native
  # tests. Of the batch engine's 1024-game cases, each some 100 s under
  # qemu, one runs (two threads): the native suites run all of them, and the
  # smaller cases and the batch trace show the arithmetic here.
  DISPLAY="" timeout "$left" ctest --test-dir "$build" -j"$(nproc)" \
    --output-on-failure -E '^docs\.|1024_games_[18]_threads' ||
    { echo "$arch: tests failed (or ran past the budget of $budget s)" >&2; return 1; }
  echo "$arch: built and tested under qemu in $((SECONDS - start)) s (budget $budget s)"
}

# unpack_target_zlib DEBIAN_ARCH DIR: Debian's zlib1g and zlib1g-dev of that
# architecture, downloaded (not installed) and unpacked into DIR.
unpack_target_zlib() {
  local debian_arch="$1" dir="$2" sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  rm -rf "$dir"
  mkdir -p "$dir/debs"
  _apt_update "${sudo[@]}" || return 1
  # apt's own download user may not write into the build folder.
  (cd "$dir/debs" &&
   apt-get download -q "zlib1g:$debian_arch" "zlib1g-dev:$debian_arch" \
     2> >(grep -v 'unsandboxed' >&2)) || return 1
  local deb
  for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir"; done
}
