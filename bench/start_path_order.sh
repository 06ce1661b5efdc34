#!/bin/sh
# Writes show/start_path.ld anew: the functions of tqshow that the three
# requests of bench/request_start_bench.sh run (not-found first, then the
# main index and a graph page's HTML), in the order callgrind first meets
# them. Run it after a change of the viewer's start, then the benchmark.
# usage: bench/start_path_order.sh [build-dir] > show/start_path.ld
# Needs valgrind, rrdtool and a build of tqshow.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
tqshow=$build/show/tqshow
[ -x "$tqshow" ] || { echo "no $tqshow; build the tqshow target first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }

work=$(mktemp -d /tmp/tqstart-path-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
. "$root/bench/request_home.sh"
home=$work/home
make_request_home "$home"
cp "$tqshow" "$home/bin/tqshow"
[ -x "$build/show/tqdraw" ] && cp "$build/show/tqdraw" "$home/bin/"
export REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 SCRIPT_FILENAME="$home/bin/tqshow"
unset TRELVIX TRELVIX_INI || true

# The program's own functions: a name callgrind gives that is none of them
# (the C library's, libstdc++'s) has no section in the program to place.
nm --defined-only "$home/bin/tqshow" | awk '$2 ~ /^[tTwW]$/ { print $3 }' | sort -u > "$work/own"
n=0
for query in 'host=nosuch' '' 'host=127.0.0.1&page=load'; do
  n=$((n + 1))
  QUERY_STRING=$query valgrind -q --tool=callgrind --demangle=no --compress-strings=no \
    --callgrind-out-file="$work/cg.$n" "$home/bin/tqshow" > /dev/null
done

cat <<'HEAD'
/* The code a request runs before it answers a not-found page, the main
   index or a graph page's HTML, kept together at the head of the program's
   code: spread over its 1.2 MB, a not-found request read it in a dozen
   64 KiB windows (a page fault each); grouped, in about half as many.
   Added to the linker's own script (INSERT); the program's objects are
   compiled with one section per function, named after it.

   Made by bench/start_path_order.sh: the functions of tqshow that callgrind
   meets in the three requests of bench/request_start_bench.sh, not-found
   first. A name that no longer matches costs that function its place
   here, nothing else. */
SECTIONS
{
  .text.start_path :
  {
    *Scrt1.o(.text)
    *crtbeginS.o(.text)
HEAD
# A constructor or destructor shares one section under its two names (C1
# and C2, D1 and D2); callgrind may give either.
cat "$work"/cg.1 "$work"/cg.2 "$work"/cg.3 | sed -n 's/^fn=//p' |
  awk -v own="$work/own" '
    BEGIN { while ((getline s < own) > 0) mine[s] = 1 }
    (($0 in mine) && !seen[$0]++) {
      n = $0
      gsub(/C[12]E/, "C[12]E", n); gsub(/C[12]I/, "C[12]I", n); gsub(/D[12]E/, "D[12]E", n)
      if (!done[n]++) printf "    *(.text.%s .text.startup.%s)\n", n, n
    }'
cat <<'TAIL'
  }
}
INSERT BEFORE .text;
TAIL
