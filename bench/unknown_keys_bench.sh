#!/bin/sh
# A configuration of many keys that no program reads (100 000 by default):
# the time of a tqgather pass over it and of a viewer request (tqshow run
# as CGI, a not-found page, after its warnings were said once), beside a
# file of the same size whose lines all set one key that is read (what
# reading the file costs alone), and the bytes and lines written to
# standard error and to the log. Exits 1 when a program failed to run.
#
# usage: bench/unknown_keys_bench.sh [build-dir ...]
#   Each build directory given (default: build) is measured in turn; name
#   an older build beside the current one to compare them.
#   KEYS (default 100000) sets the number of keys, REQUESTS (default 5) the
#   viewer requests timed after the first.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
keys=${KEYS:-100000}
requests=${REQUESTS:-5}
[ $# -gt 0 ] || set -- "${BUILD_DIR:-$root/build}"

work=$(mktemp -d /tmp/tqunknown-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
size() { if [ -f "$1" ]; then wc -c < "$1" | tr -d ' '; else echo 0; fi; }
lines() { if [ -f "$1" ]; then wc -l < "$1" | tr -d ' '; else echo 0; fi; }

# make_home <dir> <key line format>: a home whose configuration holds
# `keys` lines of the format (printf, one number) after its flag directory.
make_home() {
  rm -rf "$1"
  mkdir -p "$1/bin"
  {
    printf '[:system:]\nflagdir = %s/flags\n' "$1"
    awk -v n="$keys" -v f="$2" 'BEGIN { for (i = 0; i < n; i++) printf f "\n", i }'
  } > "$1/trelvix.ini"
}

# pass <home> <tqgather>: one pass; prints its time in seconds.
pass() {
  rm -f "$1/trelvix.log"
  t=$(now)
  (cd "$1" && TRELVIX=$1 "$2" -n >/dev/null 2>"$1/err") || { echo "pass failed: $(tail -n 3 "$1/err")" >&2; exit 1; }
  since "$t"
}

# request <home> <errfile>: one not-found page of tqshow as a web server
# runs it; prints its time in seconds.
request() {
  t=$(now)
  env -i REQUEST_METHOD=GET QUERY_STRING='host=nowhere&page=load' \
    SCRIPT_FILENAME="$1/bin/tqshow" HOME="$1" "$1/bin/tqshow" >/dev/null 2>"$2" || true
  since "$t"
}

printf 'configuration: %s lines after [:system:]\n' "$keys"
for build in "$@"; do
  build=$(cd "$build" && pwd)
  for p in gather/tqgather show/tqshow; do
    [ -x "$build/$p" ] || { echo "no $build/$p; build it first" >&2; exit 1; }
  done
  echo "$build"
  for kind in known unknown; do
    h=$work/$kind
    if [ "$kind" = unknown ]; then
      make_home "$h" 'nokey%06d = 1'
      what="$keys keys no program reads"
    else
      # ENV items in [:default:]: one key read by every program, a list.
      make_home "$h" 'ENV = K%06d=1'
      sed -i "3i [:default:]" "$h/trelvix.ini"
      what="one known key on as many lines (reading alone)"
    fi
    bytes=$(size "$h/trelvix.ini")
    gather_s=$(pass "$h" "$build/gather/tqgather")
    gather_err=$(size "$h/err") gather_err_lines=$(lines "$h/err")
    gather_log=$(size "$h/trelvix.log") gather_log_lines=$(lines "$h/trelvix.log")
    cp "$build/show/tqshow" "$h/bin/tqshow"
    [ ! -d "$build/show/icons" ] || cp -r "$build/show/icons" "$h/icons"
    request "$h" "$h/first.err" >/dev/null
    total=0
    i=0
    while [ "$i" -lt "$requests" ]; do
      s=$(request "$h" "$h/later.err")
      total=$(awk -v a="$total" -v b="$s" 'BEGIN { print a + b }')
      i=$((i + 1))
    done
    show_s=$(awk -v a="$total" -v n="$requests" 'BEGIN { printf "%.3f", a / n }')
    printf '  %s (%s bytes):\n' "$what" "$bytes"
    printf '    tqgather pass %s s; standard error %s bytes (%s lines), log %s bytes (%s lines)\n' \
      "$gather_s" "$gather_err" "$gather_err_lines" "$gather_log" "$gather_log_lines"
    printf '    tqshow request %s s (mean of %s after the first); standard error: first request %s bytes (%s lines), later %s bytes\n' \
      "$show_s" "$requests" "$(size "$h/first.err")" "$(lines "$h/first.err")" "$(size "$h/later.err")"
  done
done
