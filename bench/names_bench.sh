#!/bin/sh
# The main index through a name server that answers after 0.4 s, for 1, 20
# and 100 host names: the page's names are looked up together, so the page
# costs about one lookup whatever the count. Runs as root (a mount
# namespace binds its own resolv.conf and nsswitch.conf over the system's).
# usage: bench/names_bench.sh [build-dir] [runs per count, default 3]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
runs=${2:-3}
[ -x "$build/show/tqshow" ] || { echo "no $build/show/tqshow; build first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for the mount namespace" >&2; exit 1; }

work=$(mktemp -d /tmp/tqnames-bench-XXXXXX)
server=127.84.0.53
python3 "$root/tools/slowdns" "$server" 53 0.4 127.0.0.1 > "$work/ready" &
dns=$!
trap 'kill $dns 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
for i in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.05; done

printf 'nameserver %s\noptions attempts:1 timeout:5\n' "$server" > "$work/resolv.conf"
printf 'hosts: files dns\n' > "$work/nsswitch.conf"
mkdir -p "$work/home/bin"
cp "$build/show/tqshow" "$work/home/bin/"

echo "names  page seconds (median of $runs)"
for n in 1 20 100; do
  {
    printf '[:system:]\nflagdir=%s/flags\n' "$work"
    i=0
    while [ $i -lt "$n" ]; do printf '[b%d.slow.test]\nostype=linux\n' $i; i=$((i + 1)); done
  } > "$work/home/trelvix.ini"
  # Each run looks its names up anew: the viewer keeps nothing between requests.
  times=$(unshare -m /bin/sh -c '
    mount --bind "$1/resolv.conf" /etc/resolv.conf
    mount --bind "$1/nsswitch.conf" /etc/nsswitch.conf
    r=0
    while [ $r -lt "$2" ]; do
      s=$(date +%s.%N)
      REQUEST_METHOD=GET QUERY_STRING= TRELVIX="$1/home" "$1/home/bin/tqshow" > "$1/page"
      e=$(date +%s.%N)
      echo "$s $e" | awk "{ printf \"%.3f\n\", \$2 - \$1 }"
      r=$((r + 1))
    done' sh "$work" "$runs")
  ok=$(grep -c '\[ OK \]' "$work/page" || true)
  median=$(echo "$times" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  printf '%5d  %s  (%d hosts answered)\n' "$n" "$median" "$ok"
done
