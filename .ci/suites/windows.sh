#!/usr/bin/env bash
# time budget: 1200 s
# The 32-bit Windows DLL: cross-built with mingw-w64 (Release and Debug,
# warnings fatal), its export and import tables read back, then tested under
# Wine on a private Xvfb: the checking host, and the scripted run's trace,
# which must equal the Linux build's byte for byte; the trace also from a
# DLL built with the portable arithmetic.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh

# --- what it needs, installed only when missing
packages=(wine wine32:i386 fonts-wine g++-mingw-w64-i686 xvfb cmake g++ make)
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
# With wine's recommended X libraries, as the suite is tested.
install_packages --with-recommends "${packages[@]}"

work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers
on_exit "rm -rf '$work'"

fail() { echo "windows suite: $*" >&2; exit 1; }

# --- builds: the Linux side for the reference picture and trace, then the DLL
linux_build="${VELKOR_BUILD_DIR:-build}"
cmake --preset ci -B "$linux_build" >/dev/null
cmake --build "$linux_build" -j"$(nproc)" \
      --target velkor_dll trace_host picture_reference >/dev/null

for type in Release Debug; do
  dir="$work/win32-$type"
  cmake --preset windows32 -B "$dir" -DCMAKE_BUILD_TYPE="$type" >/dev/null
  # Linker warnings are not covered by -Werror.
  if ! cmake --build "$dir" -j"$(nproc)" >"$dir/build.log" 2>&1 ||
     grep -qi 'warning' "$dir/build.log"; then
    cat "$dir/build.log"
    fail "the $type cross build failed or warned"
  fi
done
dll="$work/win32-Release/velkor_dll.dll"
# The DLL once more with the portable arithmetic (and i686's lack of a
# 128-bit integer type), for the same trace.
portable_dir="$work/win32-portable"
cmake --preset windows32 -B "$portable_dir" -DVELKOR_PORTABLE_ARITHMETIC=ON \
      >/dev/null
if ! cmake --build "$portable_dir" -j"$(nproc)" --target velkor_dll trace_host \
       >"$portable_dir/build.log" 2>&1 ||
   grep -qi 'warning' "$portable_dir/build.log"; then
  cat "$portable_dir/build.log"
  fail "the portable cross build failed or warned"
fi

# --- the export table: exactly the eight, by name and ordinal; imports only
# from system DLLs
table="$(i686-w64-mingw32-objdump -p "$dll")"
exports="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
           sed -n 's/^\s*\[\s*\([0-9]*\)\] \(.*\)$/\2 \1/p' |
           awk '{ print $1, $2 + 1 }' | sort)"
want="$(printf '%s\n' 'M_BEGIN 8' 'M_GET 4' 'M_GET_HOD 2' 'M_GET_SCORE 1' \
        'M_GET_SKOR 3' 'M_HOD 7' 'M_OTRIS 6' 'M_UPR 5' | sort)"
grep -q 'Ordinal Base 1' <<<"$table" || fail "the ordinals do not start at 1"
[ "$exports" = "$want" ] || fail "export table:"$'\n'"$exports"
imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$table" | tr '[:lower:]' '[:upper:]' | sort)"
while read -r name; do
  case "$name" in
    KERNEL32.DLL | USER32.DLL | GDI32.DLL | MSVCRT.DLL) ;;
    *) fail "imports $name" ;;
  esac
done <<<"$imports"
echo "exports: $(tr '\n' ' ' <<<"$exports")"
echo "imports: $(tr '\n' ' ' <<<"$imports")"

# --- a private X server; on exit Wine's processes end before it does (the
# last registered exit command runs first)
start_xvfb
on_exit 'timeout 30 wineserver -k 2>/dev/null'

# --- the Wine prefix: Tahoma, fixed system colours, a comma for the decimal
# separator (so the score box shows that the DLL read the regional settings),
# and a virtual desktop (hiding a window on a bare X server stalls)
timeout 180 wineboot -i </dev/null >"$work/wineboot.log" 2>&1 ||
  { cat "$work/wineboot.log"; fail "wineboot failed"; }
timeout 60 wineserver -w
cp /usr/share/wine/fonts/tahoma.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
cat >"$work/settings.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Control Panel\Colors]
"ButtonFace"="240 240 240"
"WindowText"="0 0 0"
"GradientInactiveTitle"="215 228 242"

[HKEY_CURRENT_USER\Control Panel\International]
"sDecimal"=","

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x900"
EOF
timeout 60 wine regedit /S "$work/settings.reg" </dev/null >/dev/null 2>&1 ||
  fail "regedit failed"

# --- the reference picture and trace from the Linux build
DISPLAY="" "$linux_build/tests/picture_reference" "$work/reference.ppm"
DISPLAY="" "$linux_build/tests/trace_host" "$linux_build/velkor_dll.so" \
  "$work/trace-linux.txt"
cmp -s "$work/trace-linux.txt" tests/trace/golden_trace.txt ||
  fail "the Linux trace differs from tests/trace/golden_trace.txt"

# --- the DLL under Wine, both builds
for type in Release Debug; do
  dir="$work/win32-$type"
  cp "$dir/velkor_dll.dll" "$dir/tests/windows/host.exe" \
     "$dir/tests/windows/trace_host.exe" "$work/"
  ( cd "$work" && timeout 120 wine host.exe velkor_dll.dll reference.ppm , </dev/null ) ||
    fail "the $type DLL failed the host's checks"
  ( cd "$work" && timeout 120 wine trace_host.exe velkor_dll.dll "trace-$type.txt" </dev/null ) ||
    fail "the $type trace host failed"
  cmp "$work/trace-linux.txt" "$work/trace-$type.txt" ||
    fail "the $type DLL's trace differs from the Linux build's"
  cp "$dir/velkor_viewer.dll" "$dir/tests/windows/viewer_host.exe" \
     "$work/"
  ( cd "$work" && timeout 120 wine viewer_host.exe velkor_viewer.dll </dev/null ) ||
    fail "the $type viewer failed its host's checks"
  echo "$type DLL: host checks passed, trace equal to Linux ($(wc -l <"$work/trace-$type.txt") lines)"
done
mkdir -p "$work/portable"
cp "$portable_dir/velkor_dll.dll" "$portable_dir/tests/windows/trace_host.exe" \
   "$work/portable/"
( cd "$work/portable" && timeout 300 wine trace_host.exe velkor_dll.dll trace.txt </dev/null ) ||
  fail "the portable trace host failed"
cmp "$work/trace-linux.txt" "$work/portable/trace.txt" ||
  fail "the portable DLL's trace differs from the Linux build's"
echo "portable DLL: trace equal to Linux"
