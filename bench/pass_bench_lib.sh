# Shared by the pass benchmarks, sourced after `set -eu` with the build
# directories as arguments (none: the current build): $root (the source
# tree), $work (a directory removed at the end), a fresh home per pass, the
# gatherer of a build directory, and the seconds between two
# `date +%s.%N` readings.
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/tqbench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

# gatherer BUILD-DIR PROGRAM: its path, or the script ends with the reason.
gatherer() {
  g=$(cd "$1" && pwd)/gather/$2
  [ -x "$g" ] || { echo "no $g; build the $2 target first" >&2; exit 1; }
  echo "$g"
}

# viewer BUILD-DIR: the path of its tqshow, or the script ends with the reason.
viewer() {
  v=$(cd "$1" && pwd)/show/tqshow
  [ -x "$v" ] || { echo "no $v; build the tqshow target first" >&2; exit 1; }
  echo "$v"
}

seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# The build directories: those given, or the current build.
[ $# -gt 0 ] || set -- "${BUILD_DIR:-$root/build}"

# Sets $h to an empty home for the next pass.
fresh_home() {
  h=$work/home
  rm -rf "$h"
  mkdir -p "$h"
}

# Prints the head of the configuration of the home $h: its flag directory,
# then the ENV block of :default: with PATH and the NAME=value words given.
ini_head() {
  printf '[:system:]\nflagdir = %s/flags\n[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\n' "$h"
  for line in "$@"; do printf '%s\n' "$line"; done
  printf 'EOT\n'
}
