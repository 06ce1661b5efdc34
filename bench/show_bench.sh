#!/bin/sh
# Not-found page requests through lighttpd: tqshow against a minimal C CGI
# program that links librrd and prints a fixed page of the same size.
#
# usage: bench/show_bench.sh [build-dir] [seconds]
# Needs lighttpd, wrk, curl and gcc; uses two free ports on 127.0.0.1.
set -eu

. "$(dirname "$0")/viewer_bench.sh" "$@"

# Both homes have the same configuration; only the program differs.
for h in viewer floor bare; do
  mkdir -p "$work/$h/bin" "$work/$h/icons"
  printf '[:system:]\nflagdir=%s/%s/flags\n[h1]\nostype=linux\nifs=eth0\nfss=/ /var\n[h1:5000]\n' \
    "$work" "$h" > "$work/$h/trelvix.ini"
done
cp "$tqshow" "$work/viewer/bin/tqshow"

serve "$work/viewer"
p1=$port
url1="http://127.0.0.1:$p1/trelvix?host=nowhere&page=load"
len=$(curl -s --noproxy '*' "$url1" | wc -c)
status=$(curl -s --noproxy '*' -o /dev/null -w '%{http_code}' "$url1")
[ "$status" = 404 ] || { echo "tqshow answered $status, not 404" >&2; exit 1; }

gcc -O2 -DPAGE_LEN="$len" -o "$work/floor/bin/tqshow" "$root/bench/floor_cgi.c" -lrrd
serve "$work/floor"
p2=$port
url2="http://127.0.0.1:$p2/trelvix?host=nowhere&page=load"
len2=$(curl -s --noproxy '*' "$url2" | wc -c)
[ "$len" = "$len2" ] || { echo "page sizes differ: $len and $len2" >&2; exit 1; }

gcc -O2 -DNO_RRD -DPAGE_LEN="$len" -o "$work/bare/bin/tqshow" "$root/bench/floor_cgi.c"
serve "$work/bare"
p3=$port
url3="http://127.0.0.1:$p3/trelvix?host=nowhere&page=load"

# Warm both, then measure each in turn.
wrk -t1 -c2 -d1s "$url1" >/dev/null
wrk -t1 -c2 -d1s "$url2" >/dev/null
wrk -t1 -c2 -d1s "$url3" >/dev/null
r_floor=$(rate "$url2")
r_show=$(rate "$url1")
r_bare=$(rate "$url3")
linked=no
ldd "$tqshow" | grep -q librrd && linked=yes

awk -v s="$r_show" -v f="$r_floor" -v b="$r_bare" -v n="$len" -v l="$linked" 'BEGIN {
  ratio = f / s
  printf "page size            %d bytes\n", n
  printf "floor (C CGI, librrd) %10.1f requests/s  %.3f ms/request\n", f, 1000 / f
  printf "tqshow               %10.1f requests/s  %.3f ms/request  (loads librrd: %s)\n", s, 1000 / s, l
  printf "bare C CGI (no rrd)  %10.1f requests/s  %.3f ms/request  (reference)\n", b, 1000 / b
  printf "tqshow time / floor time: %.2f (target: at most 1.30) %s\n", ratio, (ratio <= 1.30 ? "ok" : "OVER")
}'
