# shellcheck shell=bash
# Shell helpers shared by scripts/*.sh, .ci/run and .ci/suites/*.sh.
# Source it: . "$(dirname "$0")/lib.sh"   (bash, with set -euo pipefail)

# --- clean-up on exit: each on_exit command runs once when the script ends,
# however it ends, the last registered first.
_exit_commands=()
_run_exit_commands() {
  local command
  for command in "${_exit_commands[@]}"; do eval "$command" || true; done
}
on_exit() {
  _exit_commands=("$1" "${_exit_commands[@]}")
  trap _run_exit_commands EXIT
  # A signal ends the script through exit, so that the EXIT trap runs.
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# --- Debian packages
# missing_packages PACKAGE...: prints, one a line, those not installed.
missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q "install ok installed" || echo "$package"
  done
}

# How long to wait for another apt (an unattended upgrade, a second
# install) to release its lock before giving up, in seconds.
apt_lock_timeout=600

# install_packages [--with-recommends] PACKAGE...: installs those of the
# packages that are missing, with sudo when not root.
install_packages() {
  local recommends=--no-install-recommends
  if [ "${1:-}" = --with-recommends ]; then
    recommends=""
    shift
  fi
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "installing ${missing[*]}"
  _apt_update "${sudo[@]}" || return 1
  # Without -q apt says "Waiting for cache lock" while it waits.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y \
    -o DPkg::Lock::Timeout="$apt_lock_timeout" $recommends "${missing[@]}"
}

# apt-get update has no lock timeout of its own: retry while another apt
# holds the package lists.
_apt_update() {
  local log waited=0
  until log="$("$@" apt-get update -q 2>&1)"; do
    if ! grep -q "Could not get lock" <<<"$log" ||
       [ "$waited" -ge "$apt_lock_timeout" ]; then
      echo "$log" >&2
      return 1
    fi
    [ "$waited" -eq 0 ] &&
      echo "another apt holds the package lists; waiting up to ${apt_lock_timeout} s"
    sleep 5
    waited=$((waited + 5))
  done
  echo "$log" | tail -n 1
}

# --- a private X server
# start_xvfb [SCREEN]: starts an Xvfb on a display it picks itself (no clash
# with a display already in use), exports DISPLAY, and stops the server by
# its PID when the script exits. SCREEN defaults to 1280x1024x24.
start_xvfb() {
  local dir number pid
  dir="$(mktemp -d)"
  mkfifo "$dir/display"
  # Xvfb writes the display's number to the pipe once it accepts clients.
  Xvfb -displayfd 3 -screen 0 "${1:-1280x1024x24}" -nolisten tcp \
    3>"$dir/display" </dev/null >/dev/null 2>"$dir/log" &
  pid=$!
  on_exit "kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf '$dir'"
  if ! read -r -t 30 number <"$dir/display" || [ -z "$number" ]; then
    cat "$dir/log" >&2
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$number"
  echo "Xvfb on $DISPLAY (pid $pid)"
}

# --- builds
# build_autopilot DIR: the module and the autopilot alone, Release, in DIR
# (no tests, so no test tools needed), with the autopilot preset, which sets
# every VELKOR_ option.
build_autopilot() {
  cmake --preset autopilot -B "$1" >/dev/null
  cmake --build "$1" -j"$(nproc)" --target velkor_dll autopilot >/dev/null
}

# --- the package index
# require_package_index: returns when the package index (PIP_INDEX_URL, else
# PyPI) answers for scikit-build-core within 15 s; else says which test needs
# it and how to leave that out, and exits with status 2.
require_package_index() {
  local index="${PIP_INDEX_URL:-https://pypi.org/simple/}"
  if ! python3 - "$index" <<'PROBE' 2>/dev/null; then
import sys, urllib.request
url = sys.argv[1].rstrip("/") + "/scikit-build-core/"
urllib.request.urlopen(url, timeout=15).close()
PROBE
    echo "the package index ($index) cannot be reached; the install test" \
      "(python.install) needs it. Set VELKOR_OFFLINE=1 to skip that test:" \
      "VELKOR_OFFLINE=1 scripts/test.sh" >&2
    exit 2
  fi
}
