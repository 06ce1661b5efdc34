#!/bin/sh
# One pass over 50 databases (loopback listeners standing in for the
# brokers) whose stand-in client samples for 2 seconds each: tqgather2,
# which leaves the samplings in the background, beside tqgather, which
# waits for each in turn. Exits 1 when a pass left a database without its
# record or RRD files.
#   bench/gather2_bench.sh [build-dir]      (TQ_BUILD_DIR works too)
#   SKIP_TQGATHER=1 bench/gather2_bench.sh  skips the ~100 s tqgather run
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${TQ_BUILD_DIR:-$here/../build}}
build=$(cd "$build" && pwd)
N=${N:-50}
WINDOW=2
for p in gather/tqgather2 gather/tqgather dbrrd/tqdbrrd tools/_progres; do
  [ -x "$build/$p" ] || { echo "missing $build/$p (build it first)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tqbench.XXXXXX)
listener_pid=
cleanup() {
  [ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The brokers: N listening sockets on 127.0.0.1, free ports.
python3 - "$N" >"$work/ports" <<'EOF' &
import socket, sys, time
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks), flush=True)
while True:
    time.sleep(3600)
EOF
listener_pid=$!
i=0
while [ ! -s "$work/ports" ]; do
  i=$((i + 1)); [ $i -lt 100 ] || { echo "listener did not start" >&2; exit 1; }
  sleep 0.05
done
ports=$(cat "$work/ports")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# A home laid out as the programs expect, with the stand-in client.
make_home() {
  h=$1
  mkdir -p "$h/bin" "$h/pro" "$h/dlc/bin"
  ln -s "$build/dbrrd/tqdbrrd" "$h/bin/tqdbrrd"
  ln -s "$build/tools/_progres" "$h/dlc/bin/_progres"
  echo "/* statistics procedure */" >"$h/pro/dbstatx.p"
  echo "/* background statistics procedure */" >"$h/pro/dbstatx2.p"
  echo "delay=$WINDOW" >"$h/fixture"
  {
    printf '[:system:]\nflagdir = %s/flags\n' "$h"
    printf '[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\nDLC=%s/dlc\nPROGRES_FIXTURE=%s/fixture\nEOT\n' "$h" "$h"
    printf '[127.0.0.1]\n'
    for p in $ports; do printf '[127.0.0.1:%s]\ndbinterval = %s\n' "$p" "$WINDOW"; done
  } >"$h/trelvix.ini"
}

# Waits until no background sampling holds its guard any more.
wait_stored() {
  h=$1
  while :; do
    busy=0
    for g in "$h"/flags/*.bg; do
      [ -e "$g" ] || continue
      flock -n "$g" true || { busy=1; break; }
    done
    [ $busy -eq 0 ] && return 0
    sleep 0.02
  done
}

count_stored() {
  h=$1
  rrd=$(find "$h/stats" -name '*.rrd' | wc -l)
  recs=$(cat "$h"/stats/127.0.0.1/*/2*.csv | grep -c '^[0-9]' || true)
  echo "$rrd RRD files, $recs records"
}

# check_stored <home> <records>: every database holds its records and as
# many RRD files as every other.
failed=0
check_stored() {
  h=$1 want=$2
  dbs=$(find "$h/stats/127.0.0.1" -mindepth 1 -maxdepth 1 -type d | wc -l)
  recs=$(cat "$h"/stats/127.0.0.1/*/2*.csv | grep -c '^[0-9]' || true)
  per_db=$(for d in "$h"/stats/127.0.0.1/*/; do find "$d" -name '*.rrd' | wc -l; done | sort -u | tr '\n' ' ')
  case $per_db in
    "0 "|*" "?*" ") ok=no ;;  # none, or not the same number everywhere
    *) ok=yes ;;
  esac
  if [ "$dbs" != "$N" ] || [ "$recs" != "$want" ] || [ $ok = no ]; then
    echo "FAILED: $dbs of $N databases, $recs of $want records, RRD files per database: $per_db" >&2
    failed=1
  fi
}

run_gather2() {
  h=$1 label=$2 records=$3
  t0=$(now)
  (cd "$h" && env -i TRELVIX="$h" "$build/gather/tqgather2" >"$h/out" 2>"$h/err")
  t1=$(now)
  wait_stored "$h"
  t2=$(now)
  echo "tqgather2 $label: pass $(elapsed "$t0" "$t1") s, all $N databases stored after $(elapsed "$t0" "$t2") s ($(count_stored "$h"))"
  check_stored "$h" "$records"
}

echo "$N databases, a ${WINDOW} s sampling window each, $(nproc) CPUs"
h2="$work/g2"
make_home "$h2"
run_gather2 "$h2" "first pass (creates the RRD files)" "$N"
sleep 1  # rrdtool refuses a second update within the same second
run_gather2 "$h2" "second pass (updates)" $((2 * N))
if [ -s "$h2/trelvix.log" ]; then
  echo "log lines:"; sed 's/^/  /' "$h2/trelvix.log"
fi

if [ "${SKIP_TQGATHER:-0}" != 1 ]; then
  h1="$work/g1"
  make_home "$h1"
  t0=$(now)
  (cd "$h1" && env -i TRELVIX="$h1" "$build/gather/tqgather" >"$h1/out" 2>"$h1/err")
  t1=$(now)
  echo "tqgather: pass with all $N databases stored $(elapsed "$t0" "$t1") s ($(count_stored "$h1"))"
  check_stored "$h1" "$N"
fi
exit "$failed"
