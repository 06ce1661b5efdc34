# shellcheck shell=sh
# Sourced by the request benchmarks, with $build set: makes a scratch
# directory $work (removed on exit) holding $home, a home with one host
# (127.0.0.1, answering its ping) and its uptime and load files, with the
# build's tqshow and tqdraw in its bin/, and sets the CGI environment the
# three measured requests run under. Needs rrdtool.
: "${build:?the build directory}"
work=$(mktemp -d /tmp/tqrequest-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
home=$work/home
mkdir -p "$home/bin" "$home/stats/127.0.0.1"
printf '[:system:]\nflagdir=%s/flags\n[127.0.0.1]\nostype=linux\n' "$home" > "$home/trelvix.ini"
now=$(date +%s)
request_home_rrd() {  # file, data sources, values; the gatherers' eight archives
  # shellcheck disable=SC2086
  rrdtool create "$home/stats/127.0.0.1/$1.rrd" --start $((now - 3600)) --step 300 $2 \
    RRA:AVERAGE:0.5:1:600 RRA:MAX:0.5:1:600 RRA:AVERAGE:0.5:6:700 RRA:MAX:0.5:6:700 \
    RRA:AVERAGE:0.5:24:775 RRA:MAX:0.5:24:775 RRA:AVERAGE:0.5:288:797 RRA:MAX:0.5:288:797
  rrdtool update "$home/stats/127.0.0.1/$1.rrd" "$((now - 300)):$3"
}
request_home_rrd uptime DS:ds0:GAUGE:600:U:U 90061
request_home_rrd load "DS:ds0:GAUGE:600:U:U DS:ds1:GAUGE:600:U:U" 0.5:1.5
cp "$build/show/tqshow" "$home/bin/tqshow"
if [ -x "$build/show/tqdraw" ]; then cp "$build/show/tqdraw" "$home/bin/"; fi
export REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 SCRIPT_FILENAME="$home/bin/tqshow"
unset TRELVIX TRELVIX_INI || true
