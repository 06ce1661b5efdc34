#!/bin/sh
# The daily graph of one statistic: tqshow run as the web server runs it (a
# CGI process that hands the drawing to tqdraw, which draws and converts to
# GIF) against the rrdtool program drawing the same argument list; then the
# not-found page and the main index (one answering host), which must not
# load the drawing libraries, against the static C floor: a CGI program
# printing pages of the same sizes, linked to librrd's reading part alone
# from its archive. One command, one run.
#
# usage: bench/graph_bench.sh [build-dir] [runs]
# Needs hyperfine, rrdtool, gcc and python3; strace (optional) for the font
# check.
set -eu
command -v hyperfine >/dev/null 2>&1 || {
  echo "$0: hyperfine is not installed (scripts/setup installs it where the release has it): this benchmark times with it" >&2
  exit 1
}

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
runs=${2:-60}
tqshow=$build/show/tqshow
tqdraw=$build/show/tqdraw
helper=$build/bench/bench_graph_args
for f in "$tqshow" "$tqdraw" "$helper"; do
  [ -x "$f" ] || { echo "no $f; build the tqshow, tqdraw and bench_graph_args targets first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tqshow-graph-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/bin"
cp "$tqshow" "$tqdraw" "$work/bin/"
printf '[:system:]\nflagdir=%s/flags\n[h1]\nostype=linux\n' "$work" > "$work/trelvix.ini"
"$helper" "$work/stats" > "$work/args"

# The CGI request; rrdtool ignores these variables.
export REQUEST_METHOD=GET QUERY_STRING='host=h1&page=load&graph=daily'
export SCRIPT_FILENAME="$work/bin/tqshow" TRELVIX="$work"

# Both must draw before they are timed.
"$work/bin/tqshow" > "$work/out.cgi"
sed '1,/^$/d' "$work/out.cgi" | head -c 6 | grep -q '^GIF8' ||
  { echo "tqshow drew no GIF:" >&2; head -c 400 "$work/out.cgi" >&2; exit 1; }
rrd_cmd="rrdtool graph -"
while IFS= read -r w; do
  rrd_cmd="$rrd_cmd '$(printf '%s' "$w" | sed "s/'/'\\\\''/g")'"
done < "$work/args"
eval "$rrd_cmd" > "$work/out.png"
head -c 4 "$work/out.png" | grep -q PNG || { echo "rrdtool drew nothing" >&2; exit 1; }

# fontconfig must read its cache, not scan the font directories per request.
if command -v strace >/dev/null 2>&1; then
  fonts=$(strace -f -e trace=openat -o "$work/trace" "$work/bin/tqshow" >/dev/null 2>&1;
          grep -E '\.(ttf|otf|pcf|pfb)(\.gz)?"' "$work/trace" | grep -v ENOENT |
          sed 's/.*openat([^"]*"\([^"]*\)".*/\1/' | sort -u | wc -l)
  caches=$(grep -c 'cache-[0-9]*", O_RDONLY[^)]*) = [0-9]' "$work/trace" || true)
  echo "fontconfig: $caches cache files read, $fonts font files opened per graph"
  [ "$caches" -gt 0 ] && [ "$fonts" -le 3 ] ||
    echo "WARNING: fontconfig has no usable cache; run fc-cache (as root: fc-cache -s)"
fi

# Alternating rounds, so that a change of the machine's load falls on both:
# compare <json-prefix> <name> <command> <name> <command>
compare() {
  per=$(( (runs + 3) / 4 ))
  for round in 1 2 3 4; do
    if [ $((round % 2)) -eq 1 ]; then
      hyperfine -N --style none --warmup 3 --runs "$per" --export-json "$work/$1$round.json" \
        -n "$2" "$3" -n "$4" "$5" >/dev/null
    else
      hyperfine -N --style none --warmup 3 --runs "$per" --export-json "$work/$1$round.json" \
        -n "$4" "$5" -n "$2" "$3" >/dev/null
    fi
  done
}
# summary <json-prefix> <name> <label> <floor name> <floor label> <target>
summary() {
  python3 - "$@" "$work/$1"1.json "$work/$1"2.json "$work/$1"3.json "$work/$1"4.json <<'PY'
import json, statistics, sys
_, name, label, fname, flabel, target = sys.argv[1:7]
times = {name: [], fname: []}
cpu = {name: [], fname: []}  # user + system per round: steadier on a busy machine
for f in sys.argv[7:]:
    for x in json.load(open(f))["results"]:
        times[x["command"]] += x["times"]
        cpu[x["command"]].append(x["user"] + x["system"])
t, g = times[name], times[fname]
for lab, x in ((label, t), (flabel, g)):
    print("%-30s median %7.2f ms  mean %7.2f ms  min %7.2f ms  (%d runs)" %
          (lab, 1000 * statistics.median(x), 1000 * statistics.mean(x), 1000 * min(x), len(x)))
ratio = statistics.median(t) / statistics.median(g)
print("  %s / %s (median): %.2f (target: at most %s) %s"
      % (name, fname, ratio, target, "ok" if ratio <= float(target) else "OVER"))
print("  %s / %s (fastest runs, least disturbed): %.2f" % (name, fname, min(t) / min(g)))
c, d = statistics.mean(cpu[name]), statistics.mean(cpu[fname])
print("  %s / %s (processor time, user + system: %.2f / %.2f ms): %.2f"
      % (name, fname, 1000 * c, 1000 * d, c / d))
PY
}

compare g tqshow "$work/bin/tqshow" rrdtool "$rrd_cmd"
echo "daily graph:"
summary g tqshow "tqshow (CGI, GIF)" rrdtool "rrdtool graph (PNG)" 1.20

# The pages: a home whose one host answers its ping.
pages=$work/pages
mkdir -p "$pages/bin"
cp "$tqshow" "$tqdraw" "$pages/bin/"
printf '[:system:]\nflagdir=%s/flags\n[127.0.0.1]\nostype=linux\n' "$pages" > "$pages/trelvix.ini"
export SCRIPT_FILENAME="$pages/bin/tqshow" TRELVIX="$pages"
body_len() { QUERY_STRING=$1 "$pages/bin/tqshow" | sed '1,/^\r\{0,1\}$/d' | wc -c; }
QUERY_STRING= "$pages/bin/tqshow" | grep -q 'ok-big.gif' ||
  { echo "main index: the host does not answer" >&2; exit 1; }
missing=host=nowhere\&page=load
QUERY_STRING=$missing "$pages/bin/tqshow" | head -1 | grep -q '^Status: 404' ||
  { echo "no not-found page" >&2; exit 1; }
archive=$(gcc -print-file-name=librrd.a)
[ -f "$archive" ] || archive=$(find /usr/lib /usr/lib64 -name librrd.a 2>/dev/null | head -1)
[ -n "$archive" ] && [ -f "$archive" ] || { echo "no librrd.a for the static floor" >&2; exit 1; }
floor() {  # output, extra flags: the C CGI with librrd's reading part from the archive
  out=$1
  shift
  gcc -O2 -DREADING "$@" -o "$out" "$root/bench/floor_cgi.c" -Wl,--as-needed "$archive" \
    -l:libdbi.so.1 -l:libglib-2.0.so.0 -lm
}
floor "$work/floor404" -DPAGE_LEN="$(body_len "$missing")"
floor "$work/floormain" -DFOUND -DPAGE_LEN="$(body_len "")"

echo
echo "libraries loaded before main: tqshow $(ldd "$pages/bin/tqshow" | wc -l)," \
  "static floor $(ldd "$work/floor404" | wc -l), tqdraw (graph requests) $(ldd "$pages/bin/tqdraw" | wc -l)"
echo "not-found page:"
QUERY_STRING=$missing compare n tqshow "$pages/bin/tqshow" floor "$work/floor404"
summary n tqshow "tqshow" floor "static C floor (reading librrd)" 1.30
echo "main index, one host:"
QUERY_STRING= compare m tqshow "$pages/bin/tqshow" floor "$work/floormain"
summary m tqshow "tqshow" floor "static C floor (reading librrd)" 1.30
