#!/bin/sh
# What a viewer request costs from its start, beside a minimal C CGI program
# answering the same request: the not-found page (host=nosuch), the main
# index with one host (answering its ping) and a graph page's HTML
# (host=127.0.0.1&page=load). Each runs as the web server runs it, one
# process per request; the programs take turns run by run. The floor is
# bench/floor_cgi.c printing a page of the same size, linked with librrd's
# archive (only what it calls is taken, so it loads the C library alone):
# the minimal static CGI that the target is set against, a not-found
# request at most 1.3 times its processor time. For reference the same
# program also carries librrd's reading calls (the "reading floor", which
# loads libdbi, libdl and libm besides). Processor time (user + system) and
# page faults come from the kernel's count for each child; no profiler is
# needed. With an older build its tqshow takes its turns too, and the
# figures compare the two.
#
# usage: bench/request_start_bench.sh [build-dir] [runs] [older-build-dir]
# Needs gcc, rrdtool and librrd's archive.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
runs=${2:-300}
older=${3:-}
tqshow=$build/show/tqshow
[ -x "$tqshow" ] || { echo "no $tqshow; build the tqshow target first" >&2; exit 1; }
if [ -n "$older" ]; then
  [ -x "$older/show/tqshow" ] || { echo "no $older/show/tqshow" >&2; exit 1; }
fi
archive=$(gcc -print-file-name=librrd.a)
[ -f "$archive" ] || archive=$(find /usr/lib /usr/lib64 -name librrd.a 2>/dev/null | head -1)
[ -n "$archive" ] && [ -f "$archive" ] || { echo "no librrd.a for the floor" >&2; exit 1; }

# A home with one host that answers its ping and has its load file.
. "$root/bench/request_home.sh"
# The older program answers from the same home, under another name.
[ -n "$older" ] && cp "$older/show/tqshow" "$home/bin/tqshow-older"

gcc -O2 -o "$work/request_runs" "$root/bench/request_runs.c"

# Each answer must be whole before it is timed: the status it should have
# and the page's last line.
check() {  # name, query, what the answer must hold
  for p in tqshow ${older:+tqshow-older}; do
    QUERY_STRING=$2 "$home/bin/$p" > "$work/$1.out" 2> "$work/$1.err" ||
      { echo "$1: $p failed: $(cat "$work/$1.err")" >&2; exit 1; }
    grep -q "$3" "$work/$1.out" || { echo "$1: no '$3' in the answer of $p" >&2; exit 1; }
    grep -q '</html>' "$work/$1.out" || { echo "$1: the page of $p is not whole" >&2; exit 1; }
  done
}
check notfound 'host=nosuch' '^Status: 404'
check main '' 'ok-big.gif'
check graphpage 'host=127.0.0.1&page=load' 'graph=daily'

body_len() { sed '1,/^\r\{0,1\}$/d' "$work/$1.out" | wc -c; }
floor() {  # output, extra flags
  out=$1
  shift
  gcc -O2 "$@" -o "$out" "$root/bench/floor_cgi.c" -Wl,--as-needed "$archive" \
    -l:libdbi.so.1 -l:libglib-2.0.so.0 -lm
}
floor "$work/floor-notfound" -DREADING -DPAGE_LEN="$(body_len notfound)"
floor "$work/bare-notfound" -DPAGE_LEN="$(body_len notfound)"
floor "$work/floor-main" -DREADING -DFOUND -DPAGE_LEN="$(body_len main)"
floor "$work/bare-main" -DFOUND -DPAGE_LEN="$(body_len main)"
floor "$work/floor-graphpage" -DREADING -DFOUND -DPAGE_LEN="$(body_len graphpage)"
floor "$work/bare-graphpage" -DFOUND -DPAGE_LEN="$(body_len graphpage)"

echo "libraries loaded: tqshow $(ldd "$home/bin/tqshow" | grep -vc 'vdso\|ld-linux')," \
  "floor $(ldd "$work/bare-notfound" | grep -vc 'vdso\|ld-linux')," \
  "reading floor $(ldd "$work/floor-notfound" | grep -vc 'vdso\|ld-linux')"
echo "$runs runs each; processor time and wall time are medians, page faults a mean"
failed=0
measure() {  # name, query, target (none: the ratios alone)
  QUERY_STRING=$2 "$work/request_runs" "$runs" tqshow="$home/bin/tqshow" \
    floor="$work/floor-$1" bare="$work/bare-$1" ${older:+older="$home/bin/tqshow-older"} \
    > "$work/$1.runs"
  awk -v kind="$1" -v target="$3" '
    { cpu[$1] = $2; faults[$1] = $3; wall[$1] = $4; bad += $5 }
    function ratios(label, n, d, verdict) {
      printf "  %-28s processor %.2f%s  page faults %.2f  wall %.2f\n", label,
             cpu[n] / cpu[d], verdict, faults[n] / faults[d], wall[n] / wall[d]
    }
    END {
      printf "%s:\n", kind
      for (i = 1; i <= 4; i++) {
        n = i == 1 ? "tqshow" : i == 2 ? "bare" : i == 3 ? "older" : "floor"
        if (!(n in cpu)) continue
        label = i == 1 ? "tqshow" : i == 2 ? "floor (C CGI, librrd archive)" : \
                i == 3 ? "older tqshow" : "reading floor (reference)"
        printf "  %-30s processor %8.0f us  page faults %6.1f  wall %8.0f us\n",
               label, cpu[n], faults[n], wall[n]
      }
      r = cpu["tqshow"] / cpu["bare"]
      verdict = target == "" ? "" : sprintf(" (target: at most %s) %s", target, r <= target ? "ok" : "OVER")
      ratios("tqshow / floor:", "tqshow", "bare", verdict)
      if ("older" in cpu) ratios("older tqshow / floor:", "older", "bare", "")
      ratios("tqshow / reading floor:", "tqshow", "floor", "")
      if (bad) { printf "  %d runs failed\n", bad; exit 1 }
    }' "$work/$1.runs" || failed=1
}
measure notfound 'host=nosuch' 1.30
# These two also wait for their host's ping, which the floor does not send.
measure main '' ''
measure graphpage 'host=127.0.0.1&page=load' ''
exit $failed
