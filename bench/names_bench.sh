#!/bin/sh
# What name lookups cost the viewer, through the system's resolver with a
# name server of the benchmark's own (tools/slowdns) on a loopback address:
#  1. the main index with 1, 20 and 100 host names, the server answering
#     after 0.4 s: the page's names are looked up together, so the page
#     costs about one lookup whatever the count;
#  2. a page whose only host is 127.0.0.1 while the only name server never
#     answers (only the node name is looked up), with
#     "options timeout:1 attempts:1" and without options: one time-out of
#     the system's resolver each;
#  3. the same, 50 requests at once through lighttpd.
# Exits 1 when a page of the first part showed a host that did not answer.
# Runs as root (a mount namespace binds its own resolv.conf, nsswitch.conf
# and hosts over the system's).
# usage: bench/names_bench.sh [build-dir] [runs per case, default 3]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
runs=${2:-3}
[ -x "$build/show/tqshow" ] || { echo "no $build/show/tqshow; build first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for the mount namespace" >&2; exit 1; }
command -v lighttpd > /dev/null || PATH=$PATH:/usr/sbin

work=$(mktemp -d /tmp/tqnames-bench-XXXXXX)
pids=
port=
cleanup() {
  [ -z "$port" ] || sh "$root/scripts/viewer-server" stop "$work/home" "$port" > /dev/null 2>&1 || true
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE

# Name servers: one that answers after 0.4 s, one that never answers.
slow=127.84.0.53
silent=127.84.0.54
python3 "$root/tools/slowdns" "$slow" 53 0.4 127.0.0.1 > "$work/ready-slow" &
pids="$pids $!"
python3 "$root/tools/slowdns" "$silent" 53 never 127.0.0.1 > "$work/ready-silent" &
pids="$pids $!"
for i in $(seq 200); do
  [ -s "$work/ready-slow" ] && [ -s "$work/ready-silent" ] && break
  sleep 0.05
done

printf 'hosts: files dns\n' > "$work/nsswitch.conf"
# No node name here: it is looked up through the name server.
printf '127.0.0.1 localhost\n' > "$work/hosts"
mkdir -p "$work/home/bin"
cp "$build/show/tqshow" "$work/home/bin/"

# resolv.conf for a server and options.
resolver() {
  printf 'nameserver %s\n%s' "$1" "$2" > "$work/resolv.conf"
}

# Runs its arguments with the benchmark's files bound over the system's.
inside() {
  unshare -m /bin/sh -c '
    mount --bind "$0/resolv.conf" /etc/resolv.conf &&
    mount --bind "$0/nsswitch.conf" /etc/nsswitch.conf &&
    mount --bind "$0/hosts" /etc/hosts &&
    exec "$@"' "$work" "$@"
}

# The median of the numbers on standard input.
median() {
  sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

# Seconds of each of `runs` main index requests, one after the other; each
# looks its names up anew (the viewer keeps nothing between requests).
page_times() {
  inside /bin/sh -c '
    r=0
    while [ $r -lt "$1" ]; do
      s=$(date +%s.%N)
      REQUEST_METHOD=GET QUERY_STRING= TRELVIX="$0/home" "$0/home/bin/tqshow" > "$0/page"
      e=$(date +%s.%N)
      echo "$s $e" | awk "{ printf \"%.3f\n\", \$2 - \$1 }"
      r=$((r + 1))
    done' "$work" "$runs"
}

hosts_ini() {
  printf '[:system:]\nflagdir=%s/flags\n' "$work"
  i=0
  while [ $i -lt "$1" ]; do printf '[b%d.slow.test]\nostype=linux\n' $i; i=$((i + 1)); done
}

echo "main index, name server answering after 0.4 s (median of $runs)"
echo "names  seconds"
resolver "$slow" 'options attempts:1 timeout:5
'
failed=0
for n in 1 20 100; do
  hosts_ini "$n" > "$work/home/trelvix.ini"
  t=$(page_times | median)
  ok=$(grep -c '\[ OK \]' "$work/page" || true)
  printf '%5d  %s  (%d hosts answered)\n' "$n" "$t" "$ok"
  # Every name resolves to 127.0.0.1: a host not answering is a lookup lost.
  [ "$ok" = "$n" ] || { echo "FAILED: $ok of $n hosts answered" >&2; failed=1; }
done

printf '[:system:]\nflagdir=%s/flags\n[127.0.0.1]\nostype=linux\n' "$work" > "$work/home/trelvix.ini"
echo
echo "page of 127.0.0.1 alone, the only name server silent"
echo "options                        one request (median of $runs)  50 at once: slowest, median, all (s)"
for options in 'options timeout:1 attempts:1' ''; do
  resolver "$silent" "${options:+$options
}"
  one=$(page_times | median)
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  inside /bin/sh "$root/scripts/viewer-server" start "$work/home" "$port" > /dev/null
  # One client, 50 transfers at once.
  set --
  i=0
  while [ $i -lt 50 ]; do
    set -- "$@" -o /dev/null "http://127.0.0.1:$port/trelvix"
    i=$((i + 1))
  done
  s=$(date +%s.%N)
  curl -s --no-progress-meter --noproxy '*' --max-time 120 --parallel --parallel-immediate --parallel-max 50 \
    -w '%{time_total}\n' "$@" > "$work/times"
  e=$(date +%s.%N)
  sh "$root/scripts/viewer-server" stop "$work/home" "$port" > /dev/null
  port=
  slowest=$(sort -n "$work/times" | tail -1)
  med=$(median < "$work/times")
  all=$(echo "$s $e" | awk '{ printf "%.3f", $2 - $1 }')
  rm -f "$work/times"
  printf '%-30s %-31s %s, %s, %s\n' "${options:-(none)}" "$one" "$slowest" "$med" "$all"
done
exit "$failed"
