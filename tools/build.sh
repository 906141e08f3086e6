#!/usr/bin/env bash
# Configures and builds a build folder; see usage below.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage() {
  cat <<'EOF'
Usage: tools/build.sh [--target NAME]... [DIR [CMAKE_ARG]...]
Configures DIR (default: build/ in the source tree) with Ninja and builds it.
  --target NAME  build only NAME and what it needs (again for more targets);
                 without it every target is built, the tests and benchmarks too
  CMAKE_ARG      passed to cmake when configuring, e.g. -DZORVIK_SANITIZE=ON
EOF
}
. "$root/tools/cli.sh"
cli_help "$@"

targets=() args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) [ $# -ge 2 ] && [ -n "$2" ] || cli_refuse "--target needs a target name"
              targets+=(--target "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
set -- "${args[@]}"
case "${1:-}" in -*) cli_refuse "unknown option '$1' (cmake arguments come after DIR)" ;; esac
dir="${1:-$root/build}"; shift || true
# cmake would take a bare word for a source or build folder; only its options
# below take the next word as their value.
cli_values_only "is not a cmake option; name a target with --target" \
  '^(-[SBCDUGTAP]|--toolchain|--install-prefix|--preset)$' "$dir" "$@"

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
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
