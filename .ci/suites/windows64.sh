#!/usr/bin/env bash
# time budget: 900 s
# 64-bit Windows: the module, the batch engine and the viewer cross-built
# with mingw-w64's x86_64 toolchain (warnings fatal), their export and import
# tables read back, then run under 64-bit Wine on a private Xvfb: the
# module's trace and the batch engine's must equal the golden traces (the
# Linux build's) byte for byte, the x87 engine's replay files (tests/replay/)
# replay bit for bit, and the viewer passes its host's checks. zlib is
# Debian's libz-mingw-w64-dev, linked in statically.
# Last, the Python wheel for 64-bit Windows, built with the same toolchain.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
root="$PWD"
start=$SECONDS
budget=300

install_packages wine wine64 g++-mingw-w64-x86-64-posix xvfb cmake make \
  pkg-config g++ libfreetype-dev libfontconfig-dev fonts-wine python3 \
  python3-venv libz-mingw-w64-dev

work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers
on_exit "rm -rf '$work'"

fail() { echo "windows64 suite: $*" >&2; exit 1; }

# --- the build
build="$work/win64"
cmake --preset windows64 -B "$build" >/dev/null
# Linker warnings are not covered by -Werror.
if ! timeout "$budget" cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 ||
   grep -qi 'warning' "$build/build.log"; then
  cat "$build/build.log"
  fail "the cross build failed or warned"
fi

# --- export tables: each DLL exactly its own API; imports only system DLLs
# exports_of DLL: its exported names, sorted.
exports_of() {
  x86_64-w64-mingw32-objdump -p "$1" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[\s*[0-9]*\] \(.*\)$/\1/p' | sort
}
check_dll() {
  local dll="$1" want="$2" name
  [ "$(exports_of "$dll")" = "$want" ] ||
    fail "$(basename "$dll") exports:"$'\n'"$(exports_of "$dll")"
  while read -r name; do
    case "$name" in
      KERNEL32.DLL | USER32.DLL | GDI32.DLL | MSVCRT.DLL) ;;
      *) fail "$(basename "$dll") imports $name" ;;
    esac
  done < <(x86_64-w64-mingw32-objdump -p "$dll" |
           sed -n 's/^\s*DLL Name: //p' | tr '[:lower:]' '[:upper:]')
  echo "$(basename "$dll"): $(exports_of "$dll" | tr '\n' ' ')"
}
# The module's ordinals, as on 32-bit.
table="$(x86_64-w64-mingw32-objdump -p "$build/velkor_dll.dll")"
ordinals="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
            sed -n 's/^\s*\[\s*\([0-9]*\)\] \(.*\)$/\2 \1/p' |
            awk '{ print $1, $2 + 1 }' | sort)"
[ "$ordinals" = "$(printf '%s\n' 'M_BEGIN 8' 'M_GET 4' 'M_GET_HOD 2' \
  'M_GET_SCORE 1' 'M_GET_SKOR 3' 'M_HOD 7' 'M_OTRIS 6' 'M_UPR 5' | sort)" ] ||
  fail "the module's ordinals:"$'\n'"$ordinals"
check_dll "$build/velkor_dll.dll" "$(printf '%s\n' M_BEGIN M_GET M_GET_HOD \
  M_GET_SCORE M_GET_SKOR M_HOD M_OTRIS M_UPR | sort)"
# The replay functions' declarations may wrap after the return type.
check_dll "$build/velkor_batch.dll" "$( { sed -n \
  's/^VELKOR_BATCH_API .*\(velkor_batch_[a-z_]*\)(.*/\1/p' include/velkor_batch.h
  tr '\n' ' ' <include/velkor_replay.h | grep -o 'VELKOR_BATCH_API [^(]*(' |
    grep -o 'velkor_replay_[a-z_]*'; } | sort)"
check_dll "$build/velkor_viewer.dll" "$(sed -n \
  's/^VELKOR_VIEWER_API .*\(velkor_viewer_[a-z_]*\)(.*/\1/p' include/velkor_viewer.h | sort)"

# --- under 64-bit Wine, on a private X server for the viewer's window; on
# exit Wine's processes end before the server does
start_xvfb
on_exit 'timeout 30 wineserver -k 2>/dev/null'
timeout 180 wineboot -i </dev/null >"$work/wineboot.log" 2>&1 ||
  { cat "$work/wineboot.log"; fail "wineboot failed"; }
timeout 60 wineserver -w
cp "$build/velkor_dll.dll" "$build/velkor_batch.dll" \
   "$build/velkor_viewer.dll" "$build"/tests/windows/*.exe "$work/"
( cd "$work" && timeout 120 wine trace_host.exe velkor_dll.dll trace.txt </dev/null ) ||
  fail "the trace host failed"
cmp "$work/trace.txt" tests/trace/golden_trace.txt ||
  fail "the module's trace differs from tests/trace/golden_trace.txt"
( cd "$work" && timeout 120 wine batch_trace_host.exe batch_trace.txt </dev/null ) ||
  fail "the batch trace host failed"
cmp "$work/batch_trace.txt" tests/trace/golden_batch_trace.txt ||
  fail "the batch engine's trace differs from tests/trace/golden_batch_trace.txt"
cp tests/replay/*.vkr "$work/"
( cd "$work" && timeout 120 wine replay_host.exe edge_stepping.vkr 3001 \
    hostile_controls.vkr 1500 </dev/null ) ||
  fail "the x87 engine's replay files do not replay here"
( cd "$work" && timeout 120 wine viewer_host.exe velkor_viewer.dll </dev/null ) ||
  fail "the viewer failed its host's checks"
echo "64-bit DLLs: module and batch traces equal the golden ones, replays replayed, viewer checks passed"

# --- the wheel for 64-bit Windows: the three DLLs inside the package
venv="$work/venv"
python3 -m venv "$venv"
"$venv/bin/pip" install --quiet --disable-pip-version-check build
_PYTHON_HOST_PLATFORM=win-amd64 timeout "$budget" "$venv/bin/python" -m build \
  --wheel --outdir "$work/wheel" \
  -Ccmake.define.CMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64-w64-mingw32.cmake" \
  -Ccmake.define.VELKOR_WARNINGS_AS_ERRORS=ON -Cbuild-dir="$work/wheel-build" \
  >"$work/wheel.log" 2>&1 || { cat "$work/wheel.log"; fail "the wheel did not build"; }
wheel="$(ls "$work"/wheel/*.whl)"
case "$wheel" in
  *-py3-none-win_amd64.whl) ;;
  *) fail "the wheel $(basename "$wheel") is not tagged win_amd64" ;;
esac
listing="$("$venv/bin/python" -m zipfile -l "$wheel")"
for dll in velkor_dll.dll velkor_batch.dll velkor_viewer.dll; do
  grep -q "velkor/$dll" <<<"$listing" || fail "the wheel has no velkor/$dll"
done
echo "windows64: $(basename "$wheel") holds the three DLLs; suite took $((SECONDS - start)) s (budget $budget s)"
