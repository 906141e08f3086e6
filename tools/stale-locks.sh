#!/usr/bin/env bash
# The serial port's open takes a lock file named after the tty (LCK..pts_5 in
# /run/lock). One left by a program that was killed is stale; the toolkit
# removes it at the next open, unless it belongs to another user (a run as
# root): then every later open of a pseudo-terminal that gets the same number
# fails with "Permission error while locking the device", and the tests with it.
# Removes the stale ones it may and names the rest; exits 1 if any is left.
set -uo pipefail
usage() {
  cat <<'EOF'
Usage: tools/stale-locks.sh
Removes the stale serial lock files (LCK..pts_N) it may remove, names those of
another user and exits 1 if any is left.
EOF
}
. "$(dirname "$0")/cli.sh"
cli_none "$@"
dirs=()
for d in /var/lock /run/lock /tmp /var/tmp; do
  d="$(readlink -f "$d")" || continue
  [[ " ${dirs[*]} " == *" $d "* ]] || dirs+=("$d") # /var/lock is usually /run/lock
done
left=()
for d in "${dirs[@]}"; do
  for lock in "$d"/LCK..pts_*; do
    [ -f "$lock" ] || continue
    stale=false
    [ -e "/dev/pts/${lock##*LCK..pts_}" ] || stale=true
    pid=""
    read -r pid _ <"$lock" 2>/dev/null || true
    case "$pid" in
      ''|*[!0-9]*) ;;
      *) [ -d "/proc/$pid" ] || stale=true ;;
    esac
    $stale || continue
    rm -f "$lock" 2>/dev/null
    [ -e "$lock" ] && left+=("$lock")
  done
done
[ ${#left[@]} -eq 0 ] && exit 0
echo "Stale serial lock files of another user, left by a program that was killed:" >&2
printf '  %s\n' "${left[@]}" >&2
echo "Remove them as root (sudo rm -f ${left[*]}, or su -c 'rm -f ${left[*]}')." >&2
exit 1
