#!/bin/sh
# A tqgather pass in a pid namespace of its own (unshare --pid, as in a
# container sharing the flag directory with the host) while the pass lock
# is held from outside it, with 0, 150 and 300 other processes sleeping in
# the namespace. Each pass ends 1 with the ERROR that names the holder as
# outside the namespace; its time should not grow with the processes.
# Prints each time and its ratio to the first; exits 1 when a pass did not
# end with that ERROR, or one took more than 3 times the pass with none.
# Run as root.
#
# usage: bench/outside_holder_bench.sh [build-dir ...]
#   Each build directory given (default: build) is measured; name an older
#   build beside the current one to compare them.
set -eu
. "$(dirname "$0")/pass_bench_lib.sh"

command -v unshare >/dev/null || { echo "no unshare" >&2; exit 1; }
command -v flock >/dev/null || { echo "no flock" >&2; exit 1; }

failed=0
printf '%-44s %10s %10s %8s\n' "build" "processes" "pass" "ratio"
for build in "$@"; do
  gather=$(gatherer "$build" tqgather)
  fresh_home
  mkdir -p "$h/flags" "$h/stats"
  chmod 755 "$h/flags"
  ini_head > "$h/trelvix.ini"
  : > "$h/flags/tqgather.lock"
  chmod 600 "$h/flags/tqgather.lock"
  # The holder, outside the namespaces: the sleep that took the lock.
  (exec 9<"$h/flags/tqgather.lock"; flock 9; exec sleep 600) &
  holder=$!
  sleep 0.5
  first=
  for n in 0 150 300; do
    rm -f "$h/trelvix.log"
    took=$(unshare --pid --fork --mount-proc sh -c '
      i=0
      while [ "$i" -lt "$1" ]; do sleep 600 & i=$((i + 1)); done
      start=$(date +%s.%N)
      (cd "$2" && TRELVIX=$2 "$3" >/dev/null 2>&1) || true
      end=$(date +%s.%N)
      awk -v a="$start" -v b="$end" "BEGIN { printf \"%.2f\", b - a }"
    ' sh "$n" "$h" "$gather")
    grep -q "is outside this pid namespace; no pass runs" "$h/trelvix.log" || failed=1
    [ -n "$first" ] || first=$took
    ratio=$(awk -v a="$first" -v b="$took" 'BEGIN { printf "%.1f", (a > 0 ? b / a : 0) }')
    awk -v r="$ratio" 'BEGIN { exit !(r > 3) }' && failed=1
    printf '%-44s %10s %9ss %8s\n' "$build" "$n" "$took" "$ratio"
  done
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
done
exit "$failed"
