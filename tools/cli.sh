# shellcheck shell=bash
# The scripts' command line, sourced by each: a script defines usage() (what
# --help prints) and checks every argument before it does anything, so that a
# refused one leaves nothing behind.

# Prints the usage and exits when an argument asks for it.
cli_help() {
  local a
  for a in "$@"; do
    case "$a" in -h|--help) usage; exit 0 ;; esac
  done
}

# Refuses an argument: one line on stderr, exit status 2.
cli_refuse() {
  local name
  name="$(basename "$0")"
  echo "$name: $1 (see tools/$name --help)" >&2
  exit 2
}

# For a script that takes no arguments.
cli_none() {
  cli_help "$@"
  [ $# -eq 0 ] || cli_refuse "unknown argument '$1': it takes none"
}

# cli_values_only WHY VALUED PREV ARG...: refuses a bare word that is no
# option's value: one that follows no option, a value, or an option that
# holds its value already (-DX=1, -style=fusion). VALUED is an extended
# regular expression for the options that take the next word as their value
# (e.g. '^-[DG]$'); PREV is what came before the first ARG.
cli_values_only() {
  local why=$1 valued=$2 prev=$3 a
  shift 3
  for a in "$@"; do
    [[ $a == -* || $prev =~ $valued ]] || cli_refuse "'$a' $why"
    if [[ $a != -* ]]; then prev=""; else prev=$a; fi
  done
}
