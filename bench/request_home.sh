# shellcheck shell=sh
# Sourced by the request benchmarks: make_request_home DIR lays out a home
# with one host (127.0.0.1, answering its ping) and its uptime and load
# files, as the three measured requests need it. Needs rrdtool.
make_request_home() {
  h=$1
  mkdir -p "$h/bin" "$h/stats/127.0.0.1"
  printf '[:system:]\nflagdir=%s/flags\n[127.0.0.1]\nostype=linux\n' "$h" > "$h/trelvix.ini"
  now=$(date +%s)
  request_home_rrd "$h" uptime DS:ds0:GAUGE:600:U:U 90061
  request_home_rrd "$h" load "DS:ds0:GAUGE:600:U:U DS:ds1:GAUGE:600:U:U" 0.5:1.5
}
request_home_rrd() {  # home, file, data sources, values; the gatherers' eight archives
  # shellcheck disable=SC2086
  rrdtool create "$1/stats/127.0.0.1/$2.rrd" --start $((now - 3600)) --step 300 $3 \
    RRA:AVERAGE:0.5:1:600 RRA:MAX:0.5:1:600 RRA:AVERAGE:0.5:6:700 RRA:MAX:0.5:6:700 \
    RRA:AVERAGE:0.5:24:775 RRA:MAX:0.5:24:775 RRA:AVERAGE:0.5:288:797 RRA:MAX:0.5:288:797
  rrdtool update "$1/stats/127.0.0.1/$2.rrd" "$((now - 300)):$4"
}
