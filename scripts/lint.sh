#!/usr/bin/env bash
# One lint check, over the tree or over the files named: what the lint suite
# (.ci/suites/lint.sh) and the pre-commit hooks (.pre-commit-config.yaml) run.
# Any finding fails; nothing is changed.
#   scripts/lint.sh clang-format [FILE...]  C and C++ against .clang-format
#   scripts/lint.sh clang-tidy [FILE...]    .clang-tidy's checks over the
#                                           compile commands of build-lint/
#   scripts/lint.sh shellcheck [FILE...]    the scripts and CI suites
#   scripts/lint.sh ruff [FILE...]          Python, configured in pyproject.toml
#   scripts/lint.sh mypy                    the package, --strict
# The tools come from PATH. The suite installs Debian's clang-format,
# clang-tidy and ShellCheck, and puts its pinned ruff and mypy first on PATH.
# Environment: VELKOR_LINT_BUILD_DIR (default build-lint), where clang-tidy's
# compile commands are configured (nothing is built).
set -euo pipefail
cd "$(dirname "$0")/.."
check="${1:-}"
[ $# -gt 0 ] && shift

# select_files ARRAY PATTERN...: the files named on the command line that
# match a pattern into ARRAY; with none named, every tracked file that does
# (at least one, else this is no checkout and the check fails).
select_files() {
  local -n selected="$1"
  shift
  selected=()
  if [ ${#named[@]} -eq 0 ]; then
    local listed
    listed="$(git ls-files -- "$@")" || exit 1
    [ -n "$listed" ] || { echo "lint: no files of $* tracked" >&2; exit 1; }
    mapfile -t selected <<<"$listed"
    return
  fi
  local file pattern
  for file in "${named[@]}"; do
    for pattern in "$@"; do
      # shellcheck disable=SC2053  # the pattern is a glob on purpose
      if [[ "$file" == $pattern ]]; then
        selected+=("$file")
        break
      fi
    done
  done
}

named=("$@")
case "$check" in
  clang-format)
    sources=()
    select_files sources '*.c' '*.cpp' '*.h'
    [ ${#sources[@]} -eq 0 ] && exit 0
    clang-format --dry-run --Werror "${sources[@]}"
    ;;
  clang-tidy)
    build="${VELKOR_LINT_BUILD_DIR:-build-lint}"
    # The default preset builds every source of a Linux build (tests,
    # benchmarks and examples too), so each has its compile command.
    cmake --preset default -B "$build" \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    root="$PWD"
    # The compile commands' sources of this tree (none generated in a build
    # folder), or those of the files named; a header is checked through the
    # sources that include it.
    compiled=()
    while IFS= read -r file; do
      [[ "$file" == "$root"/* && "$file" != "$root"/build* ]] &&
        compiled+=("$file")
    done < <(sed -n 's/^  "file": "\(.*\)",\{0,1\}$/\1/p' \
      "$build/compile_commands.json" | sort -u)
    if [ ${#named[@]} -gt 0 ]; then
      mapfile -t compiled < <(
        for file in "${named[@]}"; do echo "$root/$file"; done |
          sort -u | comm -12 - <(printf '%s\n' "${compiled[@]}"))
    fi
    [ ${#compiled[@]} -eq 0 ] && exit 0
    # Our headers (any folder but the build folders) too.
    # shellcheck disable=SC2001  # each character escaped: sed's backreference
    root_pattern="$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$root")"
    header_filter="^$root_pattern/([^b][^/]*|batch|bench)/"
    printf '%s\0' "${compiled[@]}" |
      xargs -0 -n 1 -P "$(nproc)" clang-tidy -p "$build" --quiet \
        --header-filter="$header_filter" \
        2> >(grep -v '^[0-9]* warnings\{0,1\} generated\.$' >&2)
    ;;
  shellcheck)
    scripts=()
    select_files scripts 'scripts/*.sh' '.ci/run' '.ci/*.sh' \
      '.ci/suites/*.sh' 'bench/*.sh'
    [ ${#scripts[@]} -eq 0 ] && exit 0
    shellcheck "${scripts[@]}"
    ;;
  ruff)
    if [ ${#named[@]} -eq 0 ]; then
      ruff check --output-format concise .
    else
      ruff check --output-format concise --force-exclude "${named[@]}"
    fi
    ;;
  mypy)
    mypy --strict python/velkor
    ;;
  *)
    echo "usage: $0 clang-format|clang-tidy|shellcheck|ruff [FILE...] | mypy" >&2
    exit 2
    ;;
esac
