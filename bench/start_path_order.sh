#!/bin/sh
# Writes show/start_path.ld anew: the functions of tqshow that the three
# requests of bench/request_start_bench.sh run (not-found first, then the
# main index and a graph page's HTML), in the order callgrind first meets
# them. Run it after a change of the viewer's start, then the benchmark.
# usage: bench/start_path_order.sh [build-dir] > show/start_path.ld
#        bench/start_path_order.sh --stale [build-dir]
# Needs valgrind, rrdtool and a build of tqshow. With --stale it writes
# instead the names of show/start_path.ld that match no function of the
# build's tqshow (none placed at the head of its code), one a line, and
# their count to standard error; it exits 1 when there are any.
set -eu
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
stale=false
if [ "${1:-}" = --stale ]; then
  stale=true
  shift
fi
build=${1:-${BUILD_DIR:-$root/build}}
tqshow=$build/show/tqshow
[ -x "$tqshow" ] || { echo "no $tqshow; build the tqshow target first" >&2; exit 1; }

# The program's own functions: a name callgrind gives that is none of them
# (the C library's, libstdc++'s) has no section in the program to place.
own_functions() {
  nm --defined-only "$1" | awk '$2 ~ /^[tTwW]$/ { print $3 }' | sort -u
}

# Whether `set` holds `name`, a placed name: "[12]" in it stands for the
# two names of a constructor or destructor (C1 and C2, D1 and D2).
named_in='
  function named_in(set, name,   at) {
    at = index(name, "[12]")
    if (at == 0) return name in set
    return named_in(set, substr(name, 1, at - 1) "1" substr(name, at + 4)) ||
           named_in(set, substr(name, 1, at - 1) "2" substr(name, at + 4))
  }'

# The compiler a build was made with, as the list records it: another
# compiler inlines other functions, so a list is checked only against a
# build of the compiler it was made with.
compiler_of() {
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$1/CMakeCache.txt")
  version=$("$cxx" -dumpversion)
  case $("$cxx" --version | head -n 1) in
    *clang*) echo "clang ${version%%.*}" ;;
    *) echo "GCC ${version%%.*}" ;;
  esac
}

if $stale; then
  made_with=$(sed -n 's|^/\* Made with \(.*\)\. \*/$|\1|p' "$root/show/start_path.ld")
  this=$(compiler_of "$build")
  if [ "$made_with" != "$this" ]; then
    echo "show/start_path.ld was made with ${made_with:-an unnamed compiler}, $build with $this: not checked" >&2
    exit 0
  fi
  # A name matches when a function of that name lies in the program's
  # start section: librrd's archive, built without a section per function,
  # has none of its own to place.
  section=$(objdump -h "$tqshow" | awk '$2 == ".text.start_path" { print $3, $4 }')
  [ -n "$section" ] || { echo "$tqshow was linked without show/start_path.ld" >&2; exit 2; }
  set -- $section
  from=$((0x$2))
  to=$((0x$2 + 0x$1))
  nm -t d --defined-only "$tqshow" |
    awk -v from="$from" -v to="$to" '$2 ~ /^[tTwW]$/ && $1 + 0 >= from && $1 + 0 < to { print $3 }' |
    awk -v script="$root/show/start_path.ld" "$named_in"'
    { placed[$0] = 1 }
    END {
      while ((getline line < script) > 0) {
        if (line !~ /^ *\*\(\.text\./) continue
        sub(/^ *\*\(\.text\./, "", line)
        sub(/ .*/, "", line)
        total++
        if (!named_in(placed, line)) { print line; gone++ }
      }
      printf "%d of the %d names in show/start_path.ld match no function placed in tqshow\n", gone, total > "/dev/stderr"
      exit gone > 0
    }'
  exit
fi
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }

. "$root/bench/request_home.sh"

own_functions "$home/bin/tqshow" > "$work/own"
# The names that have an input section of their own to place: the
# program's objects are compiled with a section per function, libstdc++'s
# archive too, librrd's and libgd's are not (their code stays in .text).
cache=$build/CMakeCache.txt
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
{
  find "$build/show" "$build/common" -name '*.o' -o -name '*.a'
  sed -n 's/^TQ_\(RRD\|GD\)_STATIC:FILEPATH=//p' "$cache"
  "$cxx" -print-file-name=libstdc++.a
} | xargs readelf -SW 2>/dev/null |
  sed -n 's/.* \.text\.\(startup\.\|unlikely\.\|hot\.\|exit\.\)\{0,1\}\([^ ]*\) .*/\2/p' |
  sort -u > "$work/sectioned"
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
   first, each with a section of its own (librrd's archive has none). A
   name that no longer matches costs that function its place here, nothing
   else; bench/start_path_order.sh --stale names them. */
HEAD
printf '/* Made with %s. */\n' "$(compiler_of "$build")"
cat <<'HEAD'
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
    sed 's/C[12]\([EI]\)/C[12]\1/g; s/D[12]E/D[12]E/g' | sort -u |
    awk -v sectioned="$work/sectioned" "$named_in"'
      BEGIN { while ((getline s < sectioned) > 0) has[s] = 1 }
      named_in(has, $0)' > "$work/names"
  comm -23 "$work/names" "$work/placed" | sed 's/.*/    *(.text.& .text.startup.&)/'
  sort -u "$work/placed" "$work/names" -o "$work/placed"
done
cat <<'TAIL'
  }
}
INSERT BEFORE .text;
TAIL
