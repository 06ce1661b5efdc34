#!/bin/sh
# A tqgather pass of one Linux host behind the fake remote shell, and the
# host's live process page (tqshow run as the web server runs it), where
# the remote shell's wrapper leaves a helper in a process group of its own
# at each command: bash's `set -m; sleep 600 &`, then `timeout 600 sleep
# 600 &`; beside both without a helper. Prints each time; the helpers are
# ended after each run. Exits 1 when a pass failed or stored nothing, or a
# page was not whole.
#
# usage: bench/helper_bench.sh [build-dir ...]
#   Each build directory given (default: build) is measured; name an older
#   build beside the current one to compare them. LIMIT (default 3) sets
#   command_timeout and report_timeout.
set -eu
. "$(dirname "$0")/pass_bench_lib.sh"

limit=${LIMIT:-3}

# Ends the groups of the helpers that the wrapper wrote down.
end_helpers() {
  if [ -f "$h/helpers" ]; then
    while read -r leader; do kill -KILL -- "-$leader" 2>/dev/null || true; done < "$h/helpers"
    rm -f "$h/helpers"
  fi
}

# The wrapper: the helper line in $1 ("" for none), then the fake remote shell.
wrapper() {
  printf '#!/bin/bash\n%s\nexec %s/tools/fakeremsh "$@"\n' "$1" "$root" > "$h/bin/remsh"
  chmod 755 "$h/bin/remsh"
}

# Sets $took to the seconds of one pass.
one_pass() {
  rm -rf "$h/stats" "$h/trelvix.log"
  start=$(date +%s.%N)
  (cd "$h" && TRELVIX=$h "$gather" >/dev/null 2>>"$h/err") || pass_failed=1
  end=$(date +%s.%N)
  ls "$h/stats/127.0.0.5/"*.rrd >/dev/null 2>&1 || pass_failed=1
  end_helpers
  took=$(seconds_between "$start" "$end")
}

# Sets $took to the seconds of one request of the page.
one_page() {
  start=$(date +%s.%N)
  (cd "$h" && env -i TRELVIX="$h" REQUEST_METHOD=GET QUERY_STRING='host=127.0.0.5&page=_ps' \
    "$show" >"$h/page" 2>/dev/null) || page_failed=1
  end=$(date +%s.%N)
  [ "$(tail -c 16 "$h/page")" = "$(printf '</body>\n</html>')" ] || page_failed=1
  end_helpers
  took=$(seconds_between "$start" "$end")
}

failed=0
printf '%-44s %-26s %10s %10s\n' "build (limits of $limit s)" "wrapper" "pass" "page"
for build in "$@"; do
  gather=$(gatherer "$build" tqgather)
  show=$(viewer "$build")
  fresh_home
  mkdir -p "$h/fake" "$h/bin"
  ln -s "$root/tests/fixtures/linux" "$h/fake/127.0.0.5"
  echo Linux > "$h/fake/bin_uname"
  echo "Wed Dec 16 09:00:00 UTC 2026" > "$h/fake/bin_date"
  printf 'UID   PID  PPID CMD\n  0     1     0 init\n' > "$h/fake/bin_ps"
  ini_head "FAKEREMSH_DIR=$h/fake" |
    sed "s/^\[:default:\]\$/command_timeout = $limit\nreport_timeout = $limit\nUNIX_info = yes\n&/" \
      > "$h/trelvix.ini"
  printf '[127.0.0.5]\nostype = linux\nremsh = %s/bin/remsh\n' "$h" >> "$h/trelvix.ini"
  pass_failed=0
  page_failed=0
  for helper in none set-m timeout; do
    case $helper in
      none) wrapper "" ;;
      set-m) wrapper "set -m; sleep 600 >/dev/null 2>&1 & echo \$! >> $h/helpers" ;;
      timeout) wrapper "timeout 600 sleep 600 >/dev/null 2>&1 & echo \$! >> $h/helpers" ;;
    esac
    one_pass
    p=$took
    one_page
    printf '%-44s %-26s %8s s %8s s\n' "$build" "$helper" "$p" "$took"
  done
  if [ "$pass_failed" = 1 ] || [ "$page_failed" = 1 ]; then
    echo "  FAILED: a pass failed or stored nothing ($pass_failed), or a page was not whole ($page_failed)" >&2
    failed=1
  fi
done
exit "$failed"
