#!/usr/bin/env bash
# Takes a PNG of the window in the middle of an autopilot run, on an Xvfb of
# its own: the moment the autopilot reports turn 1500.
# Usage: scripts/screenshot.sh [output.png] [autopilot flags...]
#   (default docs/screenshot.png; e.g. --tour for the show flight)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
out="${1:-docs/screenshot.png}"
[ $# -gt 0 ] && shift

scripts/install-deps.sh build
scripts/install-deps.sh only xvfb imagemagick xdotool

build="build-run"  # the same build as scripts/run.sh's
build_autopilot "$build"
start_xvfb 1024x1024x24

mkdir -p "$(dirname "$out")"
shot=""
# A brisk pace, so that turn 1500 comes soon but the window stays on it.
while read -r line; do
  echo "$line"
  case "$line" in
    "turn 1500 "*)
      window="$(xdotool search --name '^TELMARO$' | head -n 1)"
      import -window "$window" "$out"
      shot=yes
      ;;
  esac
done < <("$build/examples/autopilot" --fps 120 "$@")
[ -n "$shot" ] || { echo "no picture taken" >&2; exit 1; }
echo "wrote $out"
