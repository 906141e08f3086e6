#!/usr/bin/env bash
# Takes a screenshot of the program under Xvfb, connected to the panel
# emulator, with a few events listed; see usage below.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage() {
  cat <<'EOF'
Usage: tools/screenshot.sh [BUILD_DIR [OUTPUT.png [TAB]]]
Starts the program of BUILD_DIR (default: build/ in the source tree) under Xvfb,
connected to the panel emulator, and saves a screenshot to OUTPUT.png (default:
/tmp/zorvik-screenshot.png). TAB: "events" (default) shows the events list, "db"
the database tab. Needs xvfb-run, xdotool and ImageMagick's import, and the
program and the emulator built (tools/build.sh).
EOF
}
. "$root/tools/cli.sh"
cli_help "$@"
for a in "$@"; do
  [[ $a != -* ]] || cli_refuse "unknown option '$a'"
done
[ $# -le 3 ] || cli_refuse "unknown argument '$4': it takes a build folder, an output file and a tab"
build="${1:-$root/build}"
out="${2:-/tmp/zorvik-screenshot.png}"
tab="${3:-events}"
[ "$tab" = events ] || [ "$tab" = db ] || cli_refuse "unknown tab '$tab': events or db"
[ -d "$build" ] || cli_refuse "no build folder '$build'"
[ -d "$(dirname "$out")" ] || cli_refuse "no folder for '$out'"
build="$(cd "$build" && pwd)"
for program in app/zorvik tools/emulator/zorvik-panel-emulator; do
  [ -x "$build/$program" ] || { echo "screenshot.sh: $build/$program is not built (tools/build.sh)" >&2; exit 1; }
done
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
