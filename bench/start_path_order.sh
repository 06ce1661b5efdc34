#!/bin/sh
# Writes show/start_path.ld anew: the functions of tqshow that the three
# requests of bench/request_start_bench.sh run (not-found first, then the
# main index and a graph page's HTML), in the order callgrind first meets
# them. Run it after a change of the viewer's start, then the benchmark.
# usage: bench/start_path_order.sh [build-dir] > show/start_path.ld
# Needs valgrind, rrdtool and a build of tqshow.
set -eu
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
tqshow=$build/show/tqshow
[ -x "$tqshow" ] || { echo "no $tqshow; build the tqshow target first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }

. "$root/bench/request_home.sh"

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
# and C2, D1 and D2); callgrind may give either. Each request adds the
# names the ones before did not run, sorted, so that the list does not
# follow the layout it makes.
: > "$work/placed"
for n in 1 2 3; do
  sed -n 's/^fn=//p' "$work/cg.$n" | sort -u | grep -Fxf "$work/own" |
    sed 's/C[12]\([EI]\)/C[12]\1/g; s/D[12]E/D[12]E/g' | sort -u > "$work/names"
  comm -23 "$work/names" "$work/placed" | sed 's/.*/    *(.text.& .text.startup.&)/'
  sort -u "$work/placed" "$work/names" -o "$work/placed"
done
cat <<'TAIL'
  }
}
INSERT BEFORE .text;
TAIL
