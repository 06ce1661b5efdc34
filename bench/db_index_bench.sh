#!/bin/sh
# Database index page requests through lighttpd: tqshow (host ping, broker
# probe, sixteen RRD files read, status bars) against a minimal C CGI
# program that links librrd and prints a fixed page of the same size.
#
# usage: bench/db_index_bench.sh [build-dir] [seconds]
# Needs lighttpd, wrk, curl, gcc, rrdtool and python3; uses free ports on
# 127.0.0.1 only.
set -eu

. "$(dirname "$0")/viewer_bench.sh" "$@"

# A broker that accepts and closes every connection, so the page's port
# probe finds the database up on every request.
svc=$(free_port)
python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(512)
while True:
    c, _ = s.accept()
    c.close()
' "$svc" &
children=$!

mkdir -p "$work/viewer/bin" "$work/floor/bin"
for h in viewer floor; do
  printf '[:system:]\nflagdir=%s/%s/flags\n[localhost]\nostype=linux\n[localhost:%s]\ndbdesc=orders\n' \
    "$work" "$h" "$svc" > "$work/$h/trelvix.ini"
done
cp "$tqshow" "$work/viewer/bin/tqshow"

# The files the index page reads, each with a day of 5-minute rows in the
# system's layout: name, ds0 value, ds1 value (empty: one data source).
stats=$work/viewer/stats/localhost/$svc
mkdir -p "$stats"
now=$(( $(date +%s) / 300 * 300 ))
start=$(( now - 86400 ))
while read -r name in out; do
  ds="DS:ds0:GAUGE:600:0:U"
  [ "$out" = - ] || ds="$ds DS:ds1:GAUGE:600:0:U"
  # shellcheck disable=SC2086
  rrdtool create "$stats/$name.rrd" -b $((start - 300)) -s 300 $ds \
    RRA:AVERAGE:0.5:1:600 RRA:AVERAGE:0.5:6:700 RRA:AVERAGE:0.5:24:775 RRA:AVERAGE:0.5:288:797 \
    RRA:MAX:0.5:1:600 RRA:MAX:0.5:6:700 RRA:MAX:0.5:24:775 RRA:MAX:0.5:288:797
  v=$in; [ "$out" = - ] || v="$in:$out"
  python3 -c 'import sys; s, e, v = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
print(" ".join("%d:%s" % (t, v) for t in range(s, e + 1, 300)))' "$start" "$now" "$v" |
    xargs rrdtool update "$stats/$name.rrd"
done <<EOF
dbuptime 93784 -
dbusers 12 15
dbself 7 0
dbremc 3 0
dbsize 700000 1000000
bisize 40960 -
aisize 0 -
cachehits 0 98.5
cachebufs 700 1000
locktable 30 200
napw 2 -
apw 0 40
nbiw 1 -
biw 0 55
naiw 1 -
aiw 0 12.5
EOF

serve "$work/viewer"
p1=$port
url1="http://127.0.0.1:$p1/trelvix?host=localhost&service=$svc"
page=$(curl -s --noproxy '*' "$url1")
len=$(printf '%s\n' "$page" | wc -c)
status=$(curl -s --noproxy '*' -o /dev/null -w '%{http_code}' "$url1")
[ "$status" = 200 ] || { echo "tqshow answered $status, not 200" >&2; exit 1; }
case $page in
  *"Current PROGRESS database information"*"had been up"*|*"had been up"*"Current PROGRESS database information"*) ;;
  *) echo "tqshow did not give the whole database index page" >&2; exit 1 ;;
esac

gcc -O2 -DFOUND -DPAGE_LEN="$len" -o "$work/floor/bin/tqshow" "$root/bench/floor_cgi.c" -lrrd
serve "$work/floor"
p2=$port
url2="http://127.0.0.1:$p2/trelvix?host=localhost&service=$svc"

wrk -t1 -c2 -d1s "$url1" >/dev/null
wrk -t1 -c2 -d1s "$url2" >/dev/null
r_floor=$(rate "$url2")
r_show=$(rate "$url1")

awk -v s="$r_show" -v f="$r_floor" -v n="$len" 'BEGIN {
  ratio = f / s
  printf "page size                   %d bytes\n", n
  printf "floor (C CGI, librrd)       %10.1f requests/s  %.3f ms/request\n", f, 1000 / f
  printf "tqshow database index page  %10.1f requests/s  %.3f ms/request\n", s, 1000 / s
  printf "tqshow time / floor time: %.2f (target: at most 3.00) %s\n", ratio, (ratio <= 3.00 ? "ok" : "OVER")
}'
