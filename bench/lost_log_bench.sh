#!/bin/sh
# One gatherer pass whose log cannot be opened (its directory is gone):
# REFUSED sections the gatherer refuses by name (a log line each, before
# any host), then HOSTS hosts that answer from captured Solaris outputs
# through the fake remote shell. Prints the pass's time, its exit status,
# the hosts whose RRD files were made and the lines it wrote to standard
# error; exits 1 when a host was not sampled.
#
# usage: bench/lost_log_bench.sh [build-dir ...]
#   The gatherer of each build directory given (default: build) makes one
#   pass; name an older build beside the current one to compare them.
#   PROGRAM (default tqgather) names the gatherer, REFUSED (default 10) and
#   HOSTS (default 10) the sections.
set -eu
. "$(dirname "$0")/pass_bench_lib.sh"

program=${PROGRAM:-tqgather}
refused=${REFUSED:-10}
hosts=${HOSTS:-10}

failed=0
for build in "$@"; do
  gather=$(gatherer "$build" "$program")
  fresh_home
  mkdir "$h/fake"
  {
    printf '[:system:]\nflagdir = %s/flags\nlogfile = %s/gone/trelvix.log\n' "$h" "$h"
    printf '[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\nFAKEREMSH_DIR=%s/fake\nEOT\n' "$h"
    i=0
    while [ "$i" -lt "$refused" ]; do printf '[refused host %s]\n' "$i"; i=$((i + 1)); done
    i=0
    while [ "$i" -lt "$hosts" ]; do
      ln -s "$root/tests/fixtures/solaris" "$h/fake/127.0.1.$i"
      printf '[127.0.1.%s]\nostype = solaris\nremsh = %s/tools/fakeremsh\n' "$i" "$root"
      i=$((i + 1))
    done
  } > "$h/trelvix.ini"
  start=$(date +%s.%N)
  status=0
  (cd "$h" && TRELVIX=$h "$gather" >/dev/null 2>"$h/err") || status=$?
  end=$(date +%s.%N)
  sampled=0
  i=0
  while [ "$i" -lt "$hosts" ]; do
    [ -f "$h/stats/127.0.1.$i/uptime.rrd" ] && sampled=$((sampled + 1))
    i=$((i + 1))
  done
  printf '%s\n  pass %s s (exit status %s); hosts sampled: %s of %s; lines on standard error: %s\n' \
    "$gather" "$(seconds_between "$start" "$end")" "$status" "$sampled" \
    "$hosts" "$(wc -l < "$h/err")"
  if [ "$sampled" != "$hosts" ]; then
    echo "  FAILED: every host must be sampled" >&2
    failed=1
  fi
done
exit "$failed"
