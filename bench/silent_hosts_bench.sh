#!/bin/sh
# The main index for 1, 8 and 100 configured hosts that never answer their
# ping (127.0.2.x with the udp ping, nothing listening, a 1 s timeout: three
# silent tries each), run as the web server runs the viewer. The page probes
# its hosts together, so every count should take one host's three tries.
#
# usage: bench/silent_hosts_bench.sh [build-dir] [runs] [counts]
# Needs hyperfine and python3.
set -eu
command -v hyperfine >/dev/null 2>&1 || {
  echo "$0: hyperfine is not installed (scripts/setup installs it where the release has it): this benchmark times with it" >&2
  exit 1
}

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
runs=${2:-3}
counts=${3:-1 8 100}
tqshow=$build/show/tqshow
[ -x "$tqshow" ] || { echo "no $tqshow; build the tqshow target first" >&2; exit 1; }

work=$(mktemp -d /tmp/tqsilent-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

export REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 QUERY_STRING=
for n in $counts; do
  h=$work/$n
  mkdir -p "$h/bin" "$h/flags"
  cp "$tqshow" "$h/bin/tqshow"
  {
    printf '[:system:]\nflagdir=%s/flags\n' "$h"
    i=1
    while [ "$i" -le "$n" ]; do
      printf '[127.0.2.%d]\nostype=linux\npingmode=udp\ntimeout=1\n' "$i"
      i=$((i + 1))
    done
  } > "$h/trelvix.ini"

  # Every host of the page must be shown down.
  down=$(SCRIPT_FILENAME=$h/bin/tqshow TRELVIX=$h "$h/bin/tqshow" | grep -c 'fail-big.gif' || true)
  [ "$down" = "$n" ] || { echo "main index with $n hosts: $down shown down" >&2; exit 1; }

  SCRIPT_FILENAME=$h/bin/tqshow TRELVIX=$h \
    hyperfine -N --style none --runs "$runs" --export-json "$work/$n.json" "$h/bin/tqshow" \
    >/dev/null 2>&1
  python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("main index, %3s hosts silent  %9.3f s  (min %.3f, max %.3f; one host: 3 tries of 1 s)"
      % (sys.argv[2], r["mean"], r["min"], r["max"]))' "$work/$n.json" "$n"
done
