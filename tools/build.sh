#!/usr/bin/env bash
# Configures and builds into DIR (default build/); extra arguments go to cmake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build}"; shift || true
# A folder left by a build as root cannot be reused by a user.
for f in "$dir" "$dir/CMakeCache.txt"; do
  if [ -e "$f" ] && [ ! -w "$f" ]; then
    rm="rm -rf $(printf %q "$dir")"
    echo "$f belongs to $(stat -c %U "$f") and cannot be written by $(id -un)." >&2
    echo "Remove it as root (sudo $rm, or su -c '${rm//\'/\'\\\'\'}') or build in another folder." >&2
    exit 1
  fi
done
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
