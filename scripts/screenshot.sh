#!/usr/bin/env bash
# Takes a PNG of the window in the middle of an autopilot run, on an Xvfb of
# its own: the moment the autopilot reports turn 1500.
# Usage: scripts/screenshot.sh [output.png] [autopilot flags...]
#   (default docs/screenshot.png; e.g. --tour for the show flight)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/screenshot.png}"
[ $# -gt 0 ] && shift

scripts/install-deps.sh build
scripts/install-deps.sh only xvfb imagemagick xdotool

build="${VELKOR_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target velkor_dll autopilot >/dev/null

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
# Xvfb picks a free display and writes its number to the pipe.
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x1024x24 -nolisten tcp 2>/dev/null &
          echo "pid $!")
read -r first <&3
read -r second <&3
for line in "$first" "$second"; do
  case "$line" in
    pid\ *) xvfb_pid="${line#pid }" ;;
    *) export DISPLAY=":$line" ;;
  esac
done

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
