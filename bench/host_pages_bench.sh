#!/bin/sh
# The main index for 1, 10 and 100 configured hosts (127.0.0.x, all
# answering their ping) and one host index page with its values and bars,
# each run as the web server runs the viewer, beside a minimal C CGI program
# that links librrd (the floor).
#
# usage: bench/host_pages_bench.sh [build-dir] [runs]
# Needs hyperfine, rrdtool, gcc and python3.
set -eu
command -v hyperfine >/dev/null 2>&1 || {
  echo "$0: hyperfine is not installed (scripts/setup installs it where the release has it): this benchmark times with it" >&2
  exit 1
}

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
runs=${2:-200}
tqshow=$build/show/tqshow
[ -x "$tqshow" ] || { echo "no $tqshow; build the tqshow target first" >&2; exit 1; }

work=$(mktemp -d /tmp/tqhost-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

# One home per host count; only the configuration differs.
make_home() {
  h=$work/$1
  mkdir -p "$h/bin" "$h/stats"
  cp "$tqshow" "$h/bin/tqshow"
  {
    printf '[:system:]\nflagdir=%s/flags\n' "$h"
    i=1
    while [ "$i" -le "$1" ]; do
      printf '[127.0.0.%d]\nostype=linux\ndesc=host %d\n' "$i" "$i"
      i=$((i + 1))
    done
  } > "$h/trelvix.ini"
}
for n in 1 10 100; do make_home "$n"; done

# The host index reads these files of 127.0.0.1 (written on a 300 s grid).
stats=$work/1/stats/127.0.0.1
mkdir -p "$stats"
now=$(date +%s)
end=$((now / 300 * 300))
start=$((end - 14400))
rrd() {
  f=$stats/$1.rrd
  shift
  if [ $# -eq 2 ]; then ds="DS:ds0:GAUGE:600:U:U DS:ds1:GAUGE:600:U:U"; else ds="DS:ds0:GAUGE:600:U:U"; fi
  # shellcheck disable=SC2086
  rrdtool create "$f" --start $((start - 300)) --step 300 $ds \
    RRA:AVERAGE:0.5:1:600 RRA:MAX:0.5:1:600 RRA:AVERAGE:0.5:6:700 RRA:MAX:0.5:6:700
  vals=$(echo "$@" | tr ' ' ':')
  args=""
  t=$start
  while [ "$t" -le "$end" ]; do args="$args $t:$vals"; t=$((t + 300)); done
  # shellcheck disable=SC2086
  rrdtool update "$f" $args
}
rrd uptime 90061
rrd load 0.5 1.5
rrd users 3
rrd process 120
rrd cpusys 3 45
rrd memory 4294967296 8589934592
rrd swap 0 1073741824
rrd fs% 5368709120 10737418240
printf 'fss=/\nifs=eth0\n' >> "$work/1/trelvix.ini"

gcc -O2 -o "$work/floor" "$root/bench/floor_cgi.c" -lrrd

export REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1
measure() {  # name, query, program, home -> mean milliseconds
  out=$work/$1.json
  QUERY_STRING=$2 SCRIPT_FILENAME=$4/bin/tqshow TRELVIX=$4 \
    hyperfine -N --style none --warmup 10 --runs "$runs" --export-json "$out" "$3" >/dev/null 2>&1
  python3 -c 'import json,sys; print("%.3f" % (json.load(open(sys.argv[1]))["results"][0]["mean"] * 1000))' "$out"
}

# Every request of the main index must see its hosts answer.
for n in 1 10 100; do
  ok=$(QUERY_STRING= SCRIPT_FILENAME=$work/$n/bin/tqshow "$work/$n/bin/tqshow" | grep -c 'ok-big.gif' || true)
  [ "$ok" = "$n" ] || { echo "main index with $n hosts: $ok answered" >&2; exit 1; }
done
grep -q 'stats bar' <<EOF2 || { echo "host index shows no bars" >&2; exit 1; }
$(QUERY_STRING=host=127.0.0.1 SCRIPT_FILENAME=$work/1/bin/tqshow "$work/1/bin/tqshow")
EOF2

floor=$(measure floor "" "$work/floor" "$work/1")
m1=$(measure main1 "" "$work/1/bin/tqshow" "$work/1")
m10=$(measure main10 "" "$work/10/bin/tqshow" "$work/10")
m100=$(measure main100 "" "$work/100/bin/tqshow" "$work/100")
hi=$(measure hostindex "host=127.0.0.1" "$work/1/bin/tqshow" "$work/1")

python3 - "$floor" "$m1" "$m10" "$m100" "$hi" <<'PY'
import sys
floor, m1, m10, m100, hi = map(float, sys.argv[1:])
slope = (m100 - m1) / 99
linear10 = m1 + 9 * slope
print("floor (C CGI, librrd)   %8.3f ms" % floor)
print("main index,   1 host    %8.3f ms" % m1)
print("main index,  10 hosts   %8.3f ms  (straight line from 1 to 100: %.3f)" % (m10, linear10))
print("main index, 100 hosts   %8.3f ms" % m100)
print("per host beyond the floor: %.3f ms (target: under 2) %s" % (slope, "ok" if slope < 2 else "OVER"))
print("host index              %8.3f ms = %.2f x floor (target: within 3) %s"
      % (hi, hi / floor, "ok" if hi <= 3 * floor else "OVER"))
PY
