#!/bin/sh
# The first pass over a tree that an older release left writable by the
# group (every file 0664, every directory 0775, no mark of the day's look),
# against a steady pass over the same tree: that pass replaces each file by
# a copy. HOSTS loopback hosts (a Linux host's commands answered from the
# test fixtures),
# each with DBS databases (the stand-in client), a year of month files in
# each directory. Prints the files copied, both passes' wall time, the cost
# of a copy and how many steady passes the first one takes; exits 1 where a
# pass did not end 0 or left a file the group may write.
#   bench/first_pass_copies_bench.sh [build-dir] [hosts] [dbs] [older-build]
# An older build's gatherer goes over the same tree, laid out afresh.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
HOSTS=${2:-50}
DBS=${3:-2}
older=${4:-}
[ -z "$older" ] || older=$(cd "$older" && pwd)
for b in "$build" $older; do
  for p in gather/tqgather tools/_progres; do
    [ -x "$b/$p" ] || { echo "missing $b/$p (build it first)" >&2; exit 1; }
  done
done

work=$(mktemp -d /tmp/tqbench-copies.XXXXXX)
listener_pid=
cleanup() {
  [ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
[ -z "${KEEP:-}" ] || trap 'kill "$listener_pid" 2>/dev/null || true; echo "kept $work"' EXIT

# The brokers: a listening socket for each database of a host.
python3 - "$DBS" >"$work/ports" <<'EOF' &
import socket, sys, threading, time
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("", 0))
    s.listen(1024)
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks), flush=True)
def take(s):
    while True:
        c, _ = s.accept()
        c.close()
for s in socks:
    threading.Thread(target=take, args=(s,), daemon=True).start()
while True:
    time.sleep(3600)
EOF
listener_pid=$!
i=0
while [ ! -e "$work/ports" ] || { [ "$DBS" -gt 0 ] && [ ! -s "$work/ports" ]; }; do
  i=$((i + 1)); [ $i -lt 200 ] || { echo "listener did not start" >&2; exit 1; }
  sleep 0.05
done
ports=$(cat "$work/ports")

# A remote shell that answers each command of a Linux host from the test
# fixtures at once, as tools/fakeremsh does, but with the shell's builtins
# alone: the passes' own time is what is compared.
fixtures=$root/tests/fixtures/linux
cat >"$work/remsh" <<EOF
#!/bin/sh
shift
[ "\$1" = env ] && shift 2
key= first=
for w; do
  w=\${w#/}
  while case \$w in */*) true ;; *) false ;; esac; do w="\${w%%/*}_\${w#*/}"; done
  key=\${key:+\${key}_}\$w
  first=\${first:-\$w}
done
for k in "\$key" "\$first"; do
  while read -r name file; do
    [ "\$name" = "\$k" ] && exec cat "$fixtures/\$file"
  done <"$fixtures/commands"
done
exit 127
EOF
chmod 0755 "$work/remsh"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# make_home DIR BUILD: a home with the configuration and the stand-in client.
make_home() {
  h=$1
  mkdir -p "$h/dlc/bin" "$h/pro"
  ln -s "$2/tools/_progres" "$h/dlc/bin/_progres"
  echo "/* statistics procedure */" >"$h/pro/dbstatx.p"
  echo "delay=0" >"$h/fixture"
  {
    printf '[:system:]\nflagdir = %s/flags\n' "$h"
    printf '[:default:]\nostype = linux\nremsh = %s/remsh\ninterval = 1\n' "$work"
    printf 'ENV = <<EOT\nPATH=/usr/bin:/bin\nDLC=%s/dlc\nPROGRES_FIXTURE=%s/fixture\nEOT\n' "$h" "$h"
    i=0
    while [ $i -lt "$HOSTS" ]; do
      host=127.0.$((2 + i / 250)).$((2 + i % 250))
      printf '[%s]\n' "$host"
      n=0
      for p in $ports; do printf '[%s:%s]\ndbname = db%s\n' "$host" "$p" "$n"; n=$((n + 1)); done
      i=$((i + 1))
    done
  } >"$h/trelvix.ini"
}

# pass HOME BUILD: one pass in a second of its own; its wall time in $took.
last=0
pass() {
  while [ "$(date +%s)" -le "$last" ]; do sleep 0.1; done
  t0=$(now)
  rc=0
  (cd "$1" && umask 022 && env -i TRELVIX="$1" "$2/gather/tqgather" >"$1/out" 2>&1) || rc=$?
  t1=$(now)
  last=$(date +%s)
  took=$(elapsed "$t0" "$t1")
  if [ $rc -ne 0 ]; then
    echo "FAILED: a pass of $2 ended $rc:" >&2
    tail -5 "$1/trelvix.log" "$1/out" >&2 2>/dev/null || true
    failed=1
  fi
}

# A year of month files in each directory of the tree, as a site has them.
add_history() {
  find "$1/stats" -name '2*.csv' -type f | while read -r f; do
    d=$(dirname "$f")
    for m in 01 02 03 04 05 06 07 08 09 10 11; do cp -p "$f" "$d/2000$m.csv"; done
  done
}

failed=0
# run BUILD LABEL: the tree made, a steady pass, then the tree widened and
# the first pass of this build.
run() {
  b=$1
  h=$work/home
  rm -rf "$h"
  mkdir -p "$h"
  make_home "$h" "$b"
  pass "$h" "$b"
  add_history "$h"
  pass "$h" "$b"
  pass "$h" "$b"
  steady=$took
  find "$h/stats" -type f -exec chmod g+w {} +
  find "$h/stats" -type d -exec chmod g+w {} +
  rm -f "$h/stats/.modes-checked"
  files=$(find "$h/stats" -type f -perm -020 | wc -l)
  sync
  pass "$h" "$b"
  first=$took
  left=$(find "$h/stats" ! -type l -perm /022 | wc -l)
  if [ "$left" -ne 0 ]; then
    echo "FAILED: $left files or directories the group may write after the first pass" >&2
    failed=1
  fi
  awk -v label="$2" -v files="$files" -v s="$steady" -v f="$first" 'BEGIN {
    per = 0; if (files > 0) per = (f - s) * 1000 / files
    times = 0; if (s > 0) times = f / s
    printf "%s: %d files copied; steady pass %.1f s, first pass %.1f s: %.2f ms a file, %.1f steady passes\n",
      label, files, s, f, per, times }'
}

echo "$HOSTS hosts, $DBS databases each, $(nproc) processors"
run "$build" "$(basename "$build")"
[ -z "$older" ] || run "$older" "$(basename "$older") (older)"
exit "$failed"
