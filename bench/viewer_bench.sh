# Sourced by the viewer benchmarks: the build directory and seconds from the
# command line, a work directory, viewer homes served by lighttpd on free
# loopback ports, and a clean-up that stops them all.
# usage (in a benchmark): . "$(dirname "$0")/viewer_bench.sh" "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
secs=${2:-10}
tqshow=$build/show/tqshow
[ -x "$tqshow" ] || { echo "no $tqshow; build the tqshow target first" >&2; exit 1; }

work=$(mktemp -d /tmp/tqshow-bench-XXXXXX)
served=""   # "home:port" words
children="" # pids of helpers started by the benchmark
cleanup() {
  for s in $served; do
    "$root/scripts/viewer-server" stop "${s%:*}" "${s##*:}" >/dev/null 2>&1 || true
  done
  for p in $children; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# serve <home>: starts lighttpd for the home on a free port, left in $port.
serve() {
  port=$(free_port)
  "$root/scripts/viewer-server" start "$1" "$port" >/dev/null
  served="$served $1:$port"
}

# rate <url>: requests a second that wrk reaches in $secs seconds.
rate() {
  wrk -t1 -c4 -d"${secs}s" "$1" | awk '/^Requests\/sec:/ {print $2}'
}
