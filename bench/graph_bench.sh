#!/bin/sh
# The daily graph of one statistic: tqshow run as the web server runs it (a
# CGI process drawing and converting to GIF) against the rrdtool program
# drawing the same argument list; then the not-found page against the C CGI
# floor (bench/show_bench.sh). One command, one run.
#
# usage: bench/graph_bench.sh [build-dir] [runs] [seconds]
# Needs hyperfine, rrdtool and python3; strace (optional) for the font check;
# lighttpd, wrk, curl and gcc for the not-found part.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
runs=${2:-60}
secs=${3:-5}
tqshow=$build/show/tqshow
helper=$build/bench/bench_graph_args
for f in "$tqshow" "$helper"; do
  [ -x "$f" ] || { echo "no $f; build the tqshow and bench_graph_args targets first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tqshow-graph-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/bin"
cp "$tqshow" "$work/bin/tqshow"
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

# Alternating rounds, so that a change of the machine's load falls on both.
per=$(( (runs + 3) / 4 ))
for round in 1 2 3 4; do
  if [ $((round % 2)) -eq 1 ]; then
    hyperfine -N --style none --warmup 3 --runs "$per" --export-json "$work/h$round.json" \
      -n tqshow "$work/bin/tqshow" -n rrdtool "$rrd_cmd" >/dev/null
  else
    hyperfine -N --style none --warmup 3 --runs "$per" --export-json "$work/h$round.json" \
      -n rrdtool "$rrd_cmd" -n tqshow "$work/bin/tqshow" >/dev/null
  fi
done
python3 - "$work"/h1.json "$work"/h2.json "$work"/h3.json "$work"/h4.json <<'PY'
import json, statistics, sys
times = {"tqshow": [], "rrdtool": []}
for f in sys.argv[1:]:
    for x in json.load(open(f))["results"]:
        times[x["command"]] += x["times"]
t, g = times["tqshow"], times["rrdtool"]
for name, x in (("tqshow (CGI, GIF)", t), ("rrdtool graph (PNG)", g)):
    print("%-22s median %7.2f ms  mean %7.2f ms  min %7.2f ms  (%d runs)" %
          (name, 1000 * statistics.median(x), 1000 * statistics.mean(x), 1000 * min(x), len(x)))
ratio = statistics.median(t) / statistics.median(g)
print("tqshow time / rrdtool time (median): %.2f (target: at most 1.20) %s"
      % (ratio, "ok" if ratio <= 1.20 else "OVER"))
print("tqshow time / rrdtool time (fastest runs, least disturbed): %.2f" % (min(t) / min(g)))
PY

echo
echo "not-found page:"
"$root/bench/show_bench.sh" "$build" "$secs"
