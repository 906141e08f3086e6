#!/usr/bin/env bash
# Installs what is missing, builds the program alone and starts it; see usage below.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage() {
  cat <<'EOF'
Usage: tools/run.sh [TOOLKIT_OPTION]...
Installs the Debian packages that are missing, builds the program (the target
zorvik and what it needs; tools/test.sh builds the tests and benchmarks) in
build/ and starts build/app/zorvik with the given arguments. The program takes
no options of its own, only the toolkit's, e.g. -platform offscreen or -style fusion.
EOF
}
. "$root/tools/cli.sh"
cli_help "$@"
# Which toolkit options take a value is the toolkit's to say: any one
# without a value of its own may take the next word.
cli_values_only "is not an option: the program takes only the toolkit's, e.g. -style fusion" '^-[^=]*$' "" "$@"
"$root/tools/deps.sh"
"$root/tools/build.sh" --target zorvik "$root/build"
exec "$root/build/app/zorvik" "$@"
