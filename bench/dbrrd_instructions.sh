#!/bin/sh
# The instructions (callgrind's count, user space) of one tqdbrrd run that
# stores a record into a database's 37 existing RRD files, against
# bench_dbrrd_floor making the same updates with rrd_update_r alone. A
# count does not move with the machine's load, as the processor time of
# bench_dbrrd does. Exits 1 where the run takes more than 1.3 times the
# floor's count or a store failed.
#   bench/dbrrd_instructions.sh [build-dir] [older-build]
# An older build's tqdbrrd is counted against the same floor.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
older=${2:-}
[ -z "$older" ] || older=$(cd "$older" && pwd)
command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 1; }
floor=$build/bench/bench_dbrrd_floor
for p in "$build/dbrrd/tqdbrrd" "$floor" ${older:+"$older/dbrrd/tqdbrrd"}; do
  [ -x "$p" ] || { echo "missing $p (build it first)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tqbench-dbrrd.XXXXXX)
trap 'rm -rf "$work"' EXIT
record=20240131,12:05:00
i=2
while [ $i -lt 83 ]; do
  record=$record,$((i * 37 % 1000 + 1))
  i=$((i + 1))
done

# Each run's files are made in one second and stored into in a later one,
# as a pass a polling interval later would find them.
count() {  # tool-or-floor dir args...
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *//p; s/.*refs: *//p' | tr -d , | head -n 1
}
fail=0
for tool in "$build/dbrrd/tqdbrrd" ${older:+"$older/dbrrd/tqdbrrd"}; do
  rm -rf "$work/t" "$work/f"
  mkdir "$work/t" "$work/f"
  "$tool" progress "$work/t" 5 "$work/log" "$record"
  "$tool" progress "$work/f" 5 "$work/log" "$record"
  # The floor's updates: one value a data source, as many as each file has.
  set --
  for f in "$work"/f/*.rrd; do
    n=$(rrdtool info "$f" | grep -c '^ds\[.*\]\.type')
    v=7
    [ "$n" -eq 2 ] && v=7:9
    set -- "$@" "$(basename "$f")" "$v"
  done
  sleep 1.1
  t=$(count "$tool" progress "$work/t" 5 "$work/log" "$record")
  f=$(count "$floor" "$work/f" "$@")
  ratio=$(awk -v t="$t" -v f="$f" 'BEGIN { printf "%.2f", t / f }')
  printf '%-50s %9d instructions, floor %9d: %s x\n' "$tool" "$t" "$f" "$ratio"
  [ "$tool" = "$build/dbrrd/tqdbrrd" ] &&
    awk -v t="$t" -v f="$f" 'BEGIN { exit !(t > 1.3 * f) }' && fail=1
done
[ -s "$work/log" ] && { echo "FAILED: log lines written:" >&2; cat "$work/log" >&2; fail=1; }
[ "$fail" -eq 0 ] && echo "target met (<= 1.3x the floor)" || echo "target MISSED"
exit "$fail"
