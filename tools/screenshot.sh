#!/usr/bin/env bash
# Takes a screenshot of the program under Xvfb, connected to the panel
# emulator, with a few events listed. Needs xvfb-run, xdotool and ImageMagick.
#   tools/screenshot.sh [BUILD_DIR] [OUTPUT.png] [TAB]
# TAB: "events" (default) shows the events list, "db" the database tab.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-/tmp/zorvik-screenshot.png}"
tab="${3:-events}"
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh needs $tool" >&2; exit 1; }
done

work="$(mktemp -d)"
emu_pid=""
cleanup() {
  [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/emulator/zorvik-panel-emulator" --events 600 >"$work/emulator.out" &
emu_pid=$!
for _ in $(seq 50); do [ -s "$work/emulator.out" ] && break; sleep 0.1; done
device="$(head -n1 "$work/emulator.out")"
[ -n "$device" ] || { echo "the emulator printed no device path" >&2; exit 1; }

# A fresh settings store that remembers the emulator's port.
mkdir -p "$work/config/valmor.example"
printf '[General]\ncbListPort=%s\n' "$(basename "$device")" >"$work/config/valmor.example/zorvik.conf"

export ZORVIK_EXTRA_PORTS="$device" XDG_CONFIG_HOME="$work/config" PROGRAM="$build/app/zorvik" OUT="$out" TAB="$tab"
xvfb-run -a -s "-screen 0 1440x900x24" bash -c '
  "$PROGRAM" & pid=$!
  wid=$(xdotool search --sync --onlyvisible --name "ZORVIK" | head -n1)
  sleep 0.5
  xdotool windowfocus --sync "$wid"
  # Focus starts on the refresh button: Tab past the port list to the connect button.
  xdotool key Tab Tab space
  sleep 0.3
  if [ "$TAB" = events ]; then
    xdotool key Tab Right
  fi
  sleep 3
  import -window root "$OUT"
  kill $pid
  wait $pid 2>/dev/null || true
'
echo "$out"
