#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; see usage below.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage() {
  cat <<'EOF'
Usage: tools/test.sh [--sanitize]
Installs the Debian packages that are missing, builds every target and runs
every test under the offscreen platform.
  (none)      plain build in build/
  --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
EOF
}
. "$root/tools/cli.sh"
cli_help "$@"
sanitize=false
for a in "$@"; do
  [ "$a" = --sanitize ] || cli_refuse "unknown argument '$a': it takes --sanitize only"
  sanitize=true
done
"$root/tools/deps.sh"
"$root/tools/stale-locks.sh"
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"
# Most tests wait on a serial line at the panel's pace and use a few per cent
# of a core: on a small machine run more of them at a time than it has cores.
tests_jobs=$(( jobs < 6 ? 6 : jobs ))
if $sanitize; then
  dir="$root/build-asan"
  "$root/tools/build.sh" "$dir" -DZORVIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DZORVIK_BENCHMARKS=OFF
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
  export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
else
  dir="$root/build"
  "$root/tools/build.sh" "$dir"
fi
cd "$dir"
ctest --output-on-failure -j "$tests_jobs" --timeout 300
