#!/bin/sh
# Name lookups when no thread can be had: the main index of N hosts and a
# gatherer pass over one host, each once with threads and once run as a
# user of the benchmark's own under "prlimit --nproc=1" (that user's one
# process is the program itself, so every thread creation fails). The only
# name server never answers and resolv.conf has no options, so one lookup
# of the system's resolver gives up after its own 10 s (5 s, two tries).
# Prints each run's seconds and what it said (page: standard error; pass:
# its log).
# Runs as root (a mount namespace binds its own resolv.conf, nsswitch.conf
# and hosts over the system's; setpriv becomes the other user).
# usage: bench/thread_limit_bench.sh [build-dir] [hosts, default 10]
#        [command_timeout of the pass, default 20]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
count=${2:-10}
ctimeout=${3:-20}
for p in show/tqshow gather/tqgather; do
  [ -x "$build/$p" ] || { echo "no $build/$p; build first" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "needs root for the mount namespace and setpriv" >&2; exit 1; }
for t in setpriv prlimit unshare python3; do
  command -v "$t" > /dev/null || { echo "needs $t" >&2; exit 1; }
done

uid=61234
work=$(mktemp -d /tmp/tqthreads-bench-XXXXXX)
chmod 755 "$work"
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE

silent=127.84.0.55
python3 "$root/tools/slowdns" "$silent" 53 never 127.0.0.1 > "$work/ready" &
pid=$!
for i in $(seq 200); do
  [ -s "$work/ready" ] && break
  sleep 0.05
done
printf 'nameserver %s\n' "$silent" > "$work/resolv.conf"
printf 'hosts: files dns\n' > "$work/nsswitch.conf"
# The node name is known from the file: only the hosts' names go to DNS.
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$(uname -n)" > "$work/hosts"

# A home of the other user's with `$1` hosts in its configuration.
home() {
  h=$work/home-$1
  mkdir -p "$h/bin" "$h/flags"
  cp "$build/show/tqshow" "$build/gather/tqgather" "$h/bin/"
  {
    printf '[:system:]\nflagdir=%s/flags\ncommand_timeout=%s\n' "$h" "$ctimeout"
    i=0
    while [ "$i" -lt "$1" ]; do printf '[h%d.silent.test]\nostype=linux\n' "$i"; i=$((i + 1)); done
  } > "$h/trelvix.ini"
  chown -R "$uid:$uid" "$h"
  echo "$h"
}

# Runs its arguments as the other user, with the benchmark's resolver files,
# under the process limit `$1` ("-" for none), output to `$2`, errors to
# `$3`; prints the seconds taken and the exit status.
timed() {
  limit=$1 out=$2 err=$3
  shift 3
  s=$(date +%s.%N)
  unshare -m /bin/sh -c '
    w=$1 limit=$2 uid=$3; shift 3
    mount --bind "$w/resolv.conf" /etc/resolv.conf &&
    mount --bind "$w/nsswitch.conf" /etc/nsswitch.conf &&
    mount --bind "$w/hosts" /etc/hosts || exit 1
    if [ "$limit" = - ]; then
      exec setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
    fi
    exec setpriv --reuid="$uid" --regid="$uid" --clear-groups prlimit --nproc="$limit" "$@"' \
    sh "$work" "$limit" "$uid" "$@" > "$out" 2> "$err" && st=0 || st=$?
  e=$(date +%s.%N)
  echo "$s $e $st" | awk '{ printf "%.1f s, exit status %d", $2 - $1, $3 }'
}

said() {
  sed 's/^.\{26\}//' "$1" | sort | uniq -c | sed 's/^ */    /'
}

page=$(home "$count")
pass=$(home 1)
for limit in - 1; do
  case $limit in -) what="threads as usual" ;; *) what="prlimit --nproc=$limit" ;; esac
  t=$(timed "$limit" "$work/page" "$work/page.err" env -i REQUEST_METHOD=GET QUERY_STRING= \
    TRELVIX="$page" "$page/bin/tqshow")
  printf 'main index, %d silent names, %s: %s; %d hosts shown down\n' "$count" "$what" "$t" \
    "$(grep -c 'fail-big.gif' "$work/page" || true)"
  said "$work/page.err"
  rm -f "$pass/trelvix.log"
  t=$(timed "$limit" "$work/pass.out" "$work/pass.err" env -i TRELVIX="$pass" "$pass/bin/tqgather")
  printf 'gatherer pass, 1 silent name, command_timeout %s, %s: %s\n' "$ctimeout" "$what" "$t"
  [ ! -s "$work/pass.err" ] || { echo "  standard error:"; sed 's/^/    /' "$work/pass.err"; }
  [ ! -e "$pass/trelvix.log" ] || said "$pass/trelvix.log"
done
