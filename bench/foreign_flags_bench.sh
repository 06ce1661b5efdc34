#!/bin/sh
# A tqgather pass and a viewer request (the main index, tqshow run as the
# web server runs it) with and without COUNT empty files that someone else
# put in the flag directory. The pass samples a Solaris host behind the
# fake remote shell (tools/fakeremsh) and a database marked down by a fresh
# port lock and its marker; the page shows both. Prints the mean time of
# each and what the foreign files add; exits 1 when a pass failed, or a
# pass or page did not see the lock and its marker.
#
# usage: bench/foreign_flags_bench.sh [build-dir ...]
#   Each build directory given (default: build) is measured; name an older
#   build beside the current one to compare them. COUNT (default 100000)
#   sets the foreign files, PASSES (default 10) and REQUESTS (default 50)
#   the runs measured.
set -eu
. "$(dirname "$0")/pass_bench_lib.sh"

count=${COUNT:-100000}
passes=${PASSES:-10}
requests=${REQUESTS:-50}

# The mean milliseconds of $2 runs of the command in $1 (a shell function).
mean_ms() {
  start=$(date +%s.%N)
  i=0
  while [ "$i" -lt "$2" ]; do
    "$1"
    i=$((i + 1))
  done
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v n="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 / n }'
}

one_pass() {
  : > "$h/trelvix.log"
  (cd "$h" && TRELVIX=$h "$gather" -n >/dev/null 2>>"$h/err") || pass_failed=1
  grep -q "marked down by $h/flags/127.0.0.6.5000.down" "$h/trelvix.log" || unseen=1
}

one_request() {
  (cd "$h" && env -i TRELVIX="$h" REQUEST_METHOD=GET QUERY_STRING= "$show" >"$h/page" 2>/dev/null)
  grep -q 'fail.gif" alt="\[ DOWN \]"' "$h/page" || unseen=1
}

failed=0
printf '%-44s %12s %12s %7s %12s %12s %7s\n' "build ($count foreign files)" "pass" "pass+foreign" "added" \
  "request" "req+foreign" "added"
for build in "$@"; do
  gather=$(gatherer "$build" tqgather)
  show=$(viewer "$build")
  fresh_home
  mkdir -p "$h/fake" "$h/flags"
  chmod 3775 "$h/flags"
  ln -s "$root/tests/fixtures/solaris" "$h/fake/127.0.0.6"
  {
    ini_head "FAKEREMSH_DIR=$h/fake"
    printf '[127.0.0.6]\nostype = solaris\nremsh = %s/tools/fakeremsh\n[127.0.0.6:5000]\n' "$root"
  } > "$h/trelvix.ini"
  pass_failed=0
  unseen=0
  results=""
  for foreign in no yes; do
    # The lock is fresh for every run (younger than 300 s), with its marker.
    touch "$h/flags/127.0.0.6.5000.lk" "$h/flags/127.0.0.6.5000.down"
    if [ "$foreign" = yes ]; then
      (cd "$h/flags" && seq -f "foreign-%.0f" 1 "$count" | xargs touch)
    fi
    one_pass
    p=$(mean_ms one_pass "$passes")
    one_request
    r=$(mean_ms one_request "$requests")
    results="$results $p $r"
  done
  echo "$results" | awk -v b="$build" '{
    printf "%-44s %9.1f ms %9.1f ms %6.0f%% %9.1f ms %9.1f ms %6.0f%%\n",
      b, $1, $3, ($3 - $1) * 100 / $1, $2, $4, ($4 - $2) * 100 / $2 }'
  if [ "$pass_failed" = 1 ] || [ "$unseen" = 1 ]; then
    echo "  FAILED: a pass failed ($pass_failed) or a pass or page missed the lock ($unseen)" >&2
    failed=1
  fi
done
exit "$failed"
