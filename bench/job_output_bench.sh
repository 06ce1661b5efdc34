#!/bin/sh
# One tqgather2 pass whose background job's client writes MB megabytes of
# short lines to its standard output (the stand-in client of the current
# build, for every build measured). Prints the bytes that reach the pass's
# standard output and the time until the job has ended and the output is
# closed; exits 1 when the record was not stored.
#
# usage: bench/job_output_bench.sh [build-dir ...]
#   The tqgather2 of each build directory given (default: build) makes one
#   pass; name an older build beside the current one to compare them.
#   MB (default 300) sets the client's output.
set -eu
. "$(dirname "$0")/pass_bench_lib.sh"

mb=${MB:-300}
client=$root/build/tools/_progres
[ -x "$client" ] || { echo "no $client; build the _progres target first" >&2; exit 1; }

failed=0
for build in "$@"; do
  gather=$(gatherer "$build" tqgather2)
  fresh_home
  mkdir -p "$h/bin" "$h/pro" "$h/dlc/bin" "$h/flags"
  chmod 3775 "$h/flags"
  ln -s "$(cd "$build" && pwd)/dbrrd/tqdbrrd" "$h/bin/tqdbrrd"
  ln -s "$client" "$h/dlc/bin/_progres"
  echo "/* background statistics procedure */" > "$h/pro/dbstatx2.p"
  # "o\n" lines: 2 bytes each.
  printf 'delay=0\nstdout_lines=%s\n' "$((mb * 1048576 / 2))" > "$h/fixture"
  {
    ini_head "DLC=$h/dlc" "PROGRES_FIXTURE=$h/fixture"
    printf '[127.0.0.1]\n[127.0.0.1:5000]\ndbinterval = 1\n'
  } > "$h/trelvix.ini"
  # A fresh port lock answers for the broker that is not there.
  touch "$h/flags/127.0.0.1.5000.lk"
  start=$(date +%s.%N)
  # wc ends once every writer has closed the output: the pass, the job's
  # watcher and its client.
  bytes=$(cd "$h" && TRELVIX=$h "$gather" 2>"$h/err" | wc -c)
  end=$(date +%s.%N)
  stored=no
  [ -f "$h/stats/127.0.0.1/5000/dbusers.rrd" ] && stored=yes
  printf '%s\n  client wrote %s MiB; passed on %s bytes in %s s; record stored: %s\n' \
    "$gather" "$mb" "$bytes" "$(seconds_between "$start" "$end")" "$stored"
  if [ "$stored" = no ]; then
    echo "  FAILED: the job must store its record" >&2
    failed=1
  fi
done
exit "$failed"
