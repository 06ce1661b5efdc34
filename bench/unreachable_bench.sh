#!/bin/sh
# One tqgather pass over two hosts behind the fake remote shell: a Linux
# host that cannot be reached (each remote shell run waits DELAY seconds,
# then fails as ssh does with exit status 255) and a healthy Solaris host
# after it. Prints the pass's time, the remote shell runs each host cost
# and whether the healthy host was stored; exits 1 when a pass failed or
# did not store the healthy host.
#
# usage: bench/unreachable_bench.sh [build-dir ...]
#   The tqgather of each build directory given (default: build) makes one
#   pass; name an older build beside the current one to compare them.
#   DELAY (default 10) sets the unreachable host's wait in seconds.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
delay=${DELAY:-10}
[ $# -gt 0 ] || set -- "${BUILD_DIR:-$root/build}"

work=$(mktemp -d /tmp/tqunreach-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

failed=0
for build in "$@"; do
  gather=$(cd "$build" && pwd)/gather/tqgather
  [ -x "$gather" ] || { echo "no $gather; build the tqgather target first" >&2; exit 1; }
  h=$work/home
  rm -rf "$h"
  mkdir -p "$h/fake"
  ln -s "$root/tests/fixtures/solaris" "$h/fake/127.0.0.6"
  cat > "$h/trelvix.ini" <<EOF
[:system:]
flagdir = $h/flags
[:default:]
ENV = <<EOT
PATH=/usr/bin:/bin
FAKEREMSH_DIR=$h/fake
FAKEREMSH_LOG=$h/calls
FAKEREMSH_DOWN=127.0.0.5
FAKEREMSH_DOWN_DELAY=$delay
EOT
[127.0.0.5]
ostype = linux
remsh = $root/tools/fakeremsh
[127.0.0.6]
ostype = solaris
remsh = $root/tools/fakeremsh
EOF
  start=$(date +%s.%N)
  status=0
  (cd "$h" && TRELVIX=$h "$gather" >/dev/null 2>"$h/err") || status=$?
  end=$(date +%s.%N)
  down=$(grep -c '^127\.0\.0\.5 ' "$h/calls" || true)
  up=$(grep -c '^127\.0\.0\.6 ' "$h/calls" || true)
  if [ -f "$h/stats/127.0.0.6/uptime.rrd" ]; then stored=yes; else stored=no; fi
  printf '%s\n  pass %.1f s (exit status %s); remote shell runs: unreachable host %s, healthy host %s; healthy host stored: %s\n' \
    "$gather" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$status" "$down" "$up" "$stored"
  if [ "$status" != 0 ] || [ "$stored" = no ]; then
    echo "  FAILED: the pass must end with status 0 and store the healthy host" >&2
    failed=1
  fi
done
exit "$failed"
