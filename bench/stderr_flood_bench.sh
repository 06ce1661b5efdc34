#!/bin/sh
# One gatherer pass over a Linux host whose every command writes LINES
# short lines ("e") to standard error (the flooding stand-in host,
# tools/floodremsh), run as the guide's cron line runs it: standard output
# thrown away, standard error appended to tqgather.err. Prints the pass's
# time, the bytes it added to tqgather.err and the "left out" lines there;
# exits 1 when a pass added more than 1 MiB.
#
# usage: bench/stderr_flood_bench.sh [build-dir ...]
#   The gatherer of each build directory given (default: build) makes one
#   pass; name an older build beside the current one to compare them.
#   LINES (default 2000000) sets the lines per command, PROGRAM (default
#   tqgather) the gatherer.
set -eu
. "$(dirname "$0")/pass_bench_lib.sh"

lines=${LINES:-2000000}
program=${PROGRAM:-tqgather}

failed=0
for build in "$@"; do
  gather=$(gatherer "$build" "$program")
  fresh_home
  cat > "$h/trelvix.ini" <<EOF
[:system:]
flagdir = $h/flags
[:default:]
ENV = <<EOT
PATH=/usr/bin:/bin
FLOOD_BYTES=0
FLOOD_STDERR_LINES=$lines
EOT
[127.0.0.5]
ostype = linux
interval = 2
remsh = $root/tools/floodremsh
EOF
  : > "$h/tqgather.err"
  start=$(date +%s.%N)
  status=0
  (cd "$h" && TRELVIX=$h "$gather" >/dev/null 2>>"$h/tqgather.err") || status=$?
  end=$(date +%s.%N)
  added=$(wc -c < "$h/tqgather.err")
  notes=$(grep -c ' bytes) left out$' "$h/tqgather.err" || true)
  printf '%s\n  pass %s s (exit status %s); tqgather.err grew by %s bytes; "left out" lines: %s\n' \
    "$gather" "$(seconds_between "$start" "$end")" "$status" "$added" "$notes"
  if [ "$added" -gt 1048576 ]; then
    echo "  FAILED: one pass may add at most 1 MiB to tqgather.err" >&2
    failed=1
  fi
done
exit "$failed"
