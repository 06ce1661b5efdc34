#include "show/graphs/readers.h"

#include <rrd.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <ctime>

#include "common/config/names.h"
#include "common/text/numbers.h"
#include "common/text/rounding.h"
#include "common/text/text.h"
#include "show/format.h"
#include "show/graphs/combined.h"
#include "show/out.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

// librrd keeps its error text per thread; each call starts from a clean one
// and leaves what it set for the caller (rrd_error()).
bool library_failed(int rc) {
  const char* e = rrd_get_error();
  return rc != 0 || (e && *e);
}

void set_error(const std::string& msg) {
  static char fmt[] = "%s";
  rrd_set_error(fmt, msg.c_str());
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

struct Fetched {
  bool ok = false;
  unsigned long ds = 0;
  std::size_t rows = 0;  // (end - start) / step: the slack row is not counted
  unsigned long step = 0;
  time_t from = 0, to = 0;
  rrd_value_t* data = nullptr;
  char** names = nullptr;
  Fetched() = default;
  Fetched(const Fetched&) = delete;
  Fetched& operator=(const Fetched&) = delete;
  ~Fetched() {
    if (names) {
      for (unsigned long i = 0; i < ds; ++i) rrd_freemem(names[i]);
      rrd_freemem(names);
    }
    if (data) rrd_freemem(data);
  }
  double at(std::size_t row, unsigned long col) const { return data[row * ds + col]; }
};

// The start and end of "-s <start> -e <end>" (end in seconds), read as
// rrdtool's own fetch and graph read them; false with the error text set.
bool span_of(const std::string& start, time_t end, time_t& s, time_t& t) {
  rrd_time_value_t start_tv, end_tv;
  const std::string end_text = std::to_string(static_cast<long long>(end));
  if (const char* e = rrd_parsetime(end_text.c_str(), &end_tv)) {
    set_error(std::string("end time: ") + e);
    return false;
  }
  if (const char* e = rrd_parsetime(start.c_str(), &start_tv)) {
    set_error(std::string("start time: ") + e);
    return false;
  }
  if (rrd_proc_start_end(&start_tv, &end_tv, &s, &t) == -1) return false;
  if (s < 3600 * 24 * 365 * 10) {
    set_error("the first entry to fetch should be after 1980");
    return false;
  }
  if (t < s) {
    set_error("start (" + std::to_string(s) + ") should be less than end (" +
              std::to_string(t) + ")");
    return false;
  }
  return true;
}

// The reentrant fetch from s to t at the step asked for: f.step is the
// step of the archive librrd picked, f.from and f.to the span it answers.
void fetch_span(const std::string& file, const char* cf, time_t s, time_t t, unsigned long step,
                Fetched& f) {
  int rc = rrd_fetch_r(file.c_str(), cf, &s, &t, &step, &f.ds, &f.names, &f.data);
  if (library_failed(rc)) {
    // librrd frees what it allocated on its error paths but may leave the
    // pointers set: forget them rather than free them twice.
    f.names = nullptr;
    f.data = nullptr;
    f.ds = 0;
    return;
  }
  f.rows = step > 0 && t > s ? static_cast<std::size_t>((t - s) / static_cast<time_t>(step)) : 0;
  f.step = step;
  f.from = s;
  f.to = t;
  f.ok = true;
}

// The fetch of "<file> <cf> -e <end> -s <start>" at the finest archive that
// holds the window.
void fetch(const std::string& file, const char* cf, time_t end, const std::string& start,
           Fetched& f) {
  rrd_clear_error();
  time_t s = 0, t = 0;
  if (span_of(start, end, s, t)) fetch_span(file, cf, s, t, 1, f);
}

Value known_or_zero(double v) { return std::isnan(v) ? 0.0 : v; }

double num(const Value& v) { return v.value_or(0.0); }

}  // namespace

// --- Paths --------------------------------------------------------------------

RrdFile stat_file_in(const std::string& statdir, const std::string& host,
                     const std::string& service, const std::string& page) {
  RrdFile f;
  const bool host_ok = valid_name(host);
  const bool service_ok = service.empty() || valid_name(service);
  f.bad_dir_ = !host_ok || !service_ok;
  f.valid_ = !f.bad_dir_ && valid_target(page);
  const std::string dir =
      service.empty() ? host_dir(statdir, host) : db_dir(statdir, host, service);
  f.path_ = rrd_path(dir, page);
  return f;
}

RrdFile stat_file(const std::string& host, const std::string& service, const std::string& page) {
  return stat_file_in(viewer().settings.tqstats, host, service, page);
}

// --- One file -----------------------------------------------------------------

namespace {

// Starts a read: a clean error text, then the file's last update time.
bool last_update(const RrdFile& file, time_t& last) {
  rrd_clear_error();
  if (!file.valid()) {
    set_error("not a statistic file: " + file.path());
    return false;
  }
  last = rrd_last_r(file.path().c_str());
  return last != -1 && !library_failed(0);
}

std::string window_start(std::string_view start) {
  return std::string(start.empty() ? std::string_view("end-1d") : start);
}

// The largest known value of each data source in the window, 0 when none
// is above 0; `none` where the window holds no known entry.
ValuePair largest(const Fetched& f, Value none = 0.0) {
  const unsigned long n = f.ds > 1 ? 2 : f.ds;
  std::array<Value, 2> v;
  for (unsigned long c = 0; c < n; ++c) {
    double best = 0;
    bool known = false;
    for (std::size_t r = 0; r < f.rows; ++r) {
      double x = f.at(r, c);
      if (std::isnan(x)) continue;
      known = true;
      if (x > best) best = x;
    }
    v[c] = known ? Value(best) : none;
  }
  return {v[0], v[1]};
}

// The row before the last; an unknown entry gives 0. A fetch without rows
// leaves both unknown: there is no row to take, and a 0 would be an
// invented value.
ValuePair row_before_last(const Fetched& f) {
  const unsigned long n = f.ds > 1 ? 2 : f.ds;
  std::array<Value, 2> v;
  if (f.rows > 0) {
    const std::size_t r = f.rows > 1 ? f.rows - 2 : 0;
    for (unsigned long c = 0; c < n; ++c) v[c] = known_or_zero(f.at(r, c));
  }
  return {v[0], v[1]};
}

// The mean of the known values of each data source over the fetched span,
// as rrdtool graph's AVERAGE VDEF takes it at the graph's step `want`. An
// archive coarser than that step is taken row by row. A finer one is first
// consolidated to it as rrdtool graph does: the span widened to whole
// multiples of the new step, each run of rows that fills one new row
// becoming the mean of its known rows, the partial runs at either end
// unknown rows.
ValuePair mean_of_known(const Fetched& f, unsigned long want) {
  const unsigned long n = f.ds > 1 ? 2 : f.ds;
  std::array<double, 2> sum{};
  std::array<long, 2> count{};
  auto add = [&](unsigned long c, double x) {
    if (!std::isfinite(x)) return;
    sum[c] += x;
    ++count[c];
  };
  if (f.step >= want) {
    for (std::size_t r = 0; r < f.rows; ++r)
      for (unsigned long c = 0; c < n; ++c) add(c, f.at(r, c));
  } else {
    const long long factor = static_cast<long long>((want + f.step - 1) / f.step);
    const long long step = static_cast<long long>(f.step), run = step * factor;
    long long first = 0, rows = static_cast<long long>(f.rows);
    if (const long long off = f.from % run) {
      first = factor - off / step;
      rows -= first;
    }
    rows -= (f.to % run) / step;
    if (rows < 0 || rows % factor != 0) {
      // rrdtool draws no graph then; with aligned times it cannot happen.
      set_error("cannot consolidate " + std::to_string(f.rows) + " rows by " +
                std::to_string(factor));
      return {};
    }
    for (; rows >= factor; rows -= factor, first += factor) {
      for (unsigned long c = 0; c < n; ++c) {
        double s = 0;
        long k = 0;
        for (long long i = 0; i < factor; ++i) {
          const double x = f.at(static_cast<std::size_t>(first + i), c);
          if (std::isnan(x)) continue;
          s += x;
          ++k;
        }
        if (k > 0) add(c, s / static_cast<double>(k));
      }
    }
  }
  std::array<Value, 2> v;
  for (unsigned long c = 0; c < n; ++c)
    if (count[c] > 0) v[c] = sum[c] / static_cast<double>(count[c]);
  return {v[0], v[1]};
}

// Max, Average and Current of one file under one graph. The maximum rows
// serve both Max and Current, so one update time and two fetches do the
// work of three reads.
struct Reads {
  ValuePair max, avg, cur;
};

Reads read_all(const RrdFile& file, const GraphWindow& w) {
  Reads r;
  time_t last = 0;
  if (!last_update(file, last)) return r;
  {
    Fetched f;
    fetch(file.path(), "MAX", last - 5, window_start(w.start), f);
    if (f.ok) {
      r.max = largest(f, std::nullopt);
      r.cur = row_before_last(f);
      // A window without a known entry has no current value either.
      if (!r.max.in) r.cur.in.reset();
      if (!r.max.out) r.cur.out.reset();
    }
  }
  if (w.to == 0) return r;
  rrd_clear_error();
  Fetched f;
  fetch_span(file.path(), "AVERAGE", w.from, w.to, w.step, f);
  if (f.ok) r.avg = mean_of_known(f, w.step);
  return r;
}

long utc_offset(time_t t) {
  struct tm l {};
  localtime_r(&t, &l);
  return l.tm_gmtoff;
}

// The instant the local clock shows `wall` (its fields normalised as mktime
// normalises them), as glibc's mktime with tm_isdst = -1 finds it right
// after converting an instant of UTC offset `guess`, as librrd converts
// "now" before "now-8d": a time the clocks repeat read with `guess` where
// it has that offset, a skipped one on its daylight-saving side. mktime
// itself would guess from whatever this process converted last.
time_t local_instant(struct tm wall, long guess) {
  wall.tm_isdst = 0;
  const time_t w = timegm(&wall);
  const time_t a = w - guess;
  const long oa = utc_offset(a);
  if (oa == guess) return a;
  const time_t b = w - oa;
  const long ob = utc_offset(b);
  if (ob == oa) return b;
  const time_t c = w - ob;
  if (utc_offset(c) == ob) return c;
  // Skipped: the daylight-saving side, else the offset last tried.
  struct tm lb {}, lc {};
  localtime_r(&b, &lb);
  localtime_r(&c, &lc);
  return lb.tm_isdst > 0 && lc.tm_isdst <= 0 ? b : c;
}

// rrdtool's reading of "now<offset>" at the time `now`, from the offset
// read as "end<offset>": the local date moved by its days, months and
// years, then its seconds added. Hours are seconds back from now, whose
// own UTC offset stands (a "now" rebuilt from its local time would fall an
// hour early in the hour the clocks repeat).
time_t now_offset(const rrd_time_value_t& offset, time_t now) {
  if (offset.tm.tm_mday == 0 && offset.tm.tm_mon == 0 && offset.tm.tm_year == 0)
    return now + offset.offset;
  struct tm t {};
  localtime_r(&now, &t);
  t.tm_mday += offset.tm.tm_mday;
  t.tm_mon += offset.tm.tm_mon;
  t.tm_year += offset.tm.tm_year;
  return local_instant(t, t.tm_gmtoff) + offset.offset;
}

}  // namespace

GraphWindow graph_window(std::string_view start, std::time_t now, long width) {
  GraphWindow w;
  w.start = std::string(start);
  rrd_clear_error();
  rrd_time_value_t offset;
  if (width <= 0 || rrd_parsetime(w.start.c_str(), &offset) ||
      offset.type != RELATIVE_TO_END_TIME)
    return w;
  const time_t from = now_offset(offset, now), to = now;
  if (from < 3600 * 24 * 365 * 10 || to < from) return w;
  w.from = from;
  w.to = to;
  w.step = static_cast<unsigned long>((to - from) / width);
  return w;
}

ValuePair rrd_getval(const RrdFile& file, std::string_view mode, std::string_view start) {
  time_t last = 0;
  if (!last_update(file, last)) return {};
  const std::string m = upper(mode.empty() ? std::string_view("LAST") : mode);
  Fetched f;
  fetch(file.path(), m == "AVERAGE" ? "AVERAGE" : "MAX", last - 5, window_start(start), f);
  if (!f.ok) return {};
  return m == "MAX" ? largest(f) : row_before_last(f);
}

std::string rrd_error() {
  const char* e = rrd_get_error();
  return e ? e : "";
}

ValueList rrd_getvalues(const RrdFile& file, const GraphWindow& window) {
  const Reads r = read_all(file, window);
  return {r.max.in, r.max.out, r.avg.in, r.avg.out, r.cur.in, r.cur.out};
}

std::optional<Html> rrd_lastupdate(const RrdFile& file) {
  time_t last = 0;
  if (!last_update(file, last)) return std::nullopt;
  return when_html(last);
}

bool rrd_exists(const RrdFile& file, Out& o) {
  struct stat st {};
  if (file.valid() && ::stat(file.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  const std::string& path = file.path();
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  bool dir_exists = false;
  if (file.valid()) {
    struct stat ds {};
    dir_exists = ::stat(dir.c_str(), &ds) == 0 && S_ISDIR(ds.st_mode);
  } else {
    // Names that fail their check are never looked up.
    dir_exists = !file.bad_dir();
  }
  o << "<br>\n<pre>\n";
  if (dir_exists)
    o << " <b>ERROR:</b> No such RRD file: <b>" << html_text(path) << "</b>\n";
  else
    o << " <b>ERROR:</b> No such RRD directory: <b>" << html_text(dir) << "</b>\n";
  o << "</pre>\n\n<br>\n<hr>\n";
  return false;
}

bool rrd_exists(const RrdFile& file) { return rrd_exists(file, out()); }

// --- Combined pages -------------------------------------------------------------

namespace {

using combined::Total;

// The sum of values where one of them is known; Unknown counts as 0 in it.
Value known_sum(std::initializer_list<Value> terms) {
  Value sum;
  for (const Value& t : terms)
    if (t) sum = sum.value_or(0.0) + *t;
  return sum;
}

ValueList read_combined(const combined::Page& p, const std::string& host,
                        const std::string& service, const GraphWindow& window) {
  const int nfiles = static_cast<int>(p.series.size());
  const int C = combined::columns(p);
  ValueList v(3 * C);
  // reads[file][row]: Max, Average, Current
  std::array<std::array<ValuePair, 3>, combined::kMaxSeries> reads{};
  for (int k = 0; k < nfiles; ++k) {
    const Reads r =
        read_all(stat_file(host, p.database ? service : std::string(), p.series[k].file), window);
    reads[k] = {r.max, r.avg, r.cur};
  }
  for (int row = 0; row < 3; ++row) {
    for (int k = 0; k < nfiles; ++k) {
      const ValuePair& r = reads[k][row];
      v[row * C + k] = p.ds == 1 ? r.out : r.in;
    }
  }
  if (p.total == Total::None) return v;

  if (p.total == Total::UsersTotal) {
    // Batch connections: users plus batch, less users; never below 0, also
    // when the second value of a row is unknown.
    for (int row = 0; row < 3; ++row) {
      const ValuePair& u = reads[2][row];
      v[row * C + 2] = u.in || u.out ? Value(std::max(0.0, num(u.out) - num(u.in))) : Value();
    }
  }
  // Max total: the out value of the first file's Max read.
  v[3] = reads[0][0].out;
  for (int row = 1; row < 3; ++row) {
    Value sum = known_sum({v[row * C], v[row * C + 1], v[row * C + 2]});
    if (p.total == Total::UsersTotal) {
      const Value& users = reads[2][row].out;
      if (users && (!sum || *users > *sum)) sum = users;
    }
    v[row * C + 3] = sum;
  }
  if (p.total == Total::BusyTotal)
    for (int row = 0; row < 3; ++row)
      if (Value& t = v[row * C + 3]) t = std::clamp(*t, 0.0, 100.0);
  return v;
}

}  // namespace

ValueList rrd_getcombined(const std::string& page, const std::string& host,
                          const std::string& service, const GraphWindow& window) {
  const combined::Page* p = combined::find(page);
  return p ? read_combined(*p, host, service, window) : ValueList{};
}

// --- Latest values ------------------------------------------------------------------

ValuePair rrd_getlast2(const std::string& host, const std::string& service,
                       const std::string& page) {
  return rrd_getval(stat_file(host, service, page), "AVERAGE", "end-1d");
}

Value rrd_getlast(const std::string& host, const std::string& service, const std::string& page,
                  int ds) {
  const ValuePair p = rrd_getlast2(host, service, page);
  return ds == 0 ? p.in : ds == 1 ? p.out : Value{};
}

Html statval(const StatvalRequest& r, const ValuePair& last) {
  // Truncated toward zero; anything but 0 and 1 names no data source.
  const double d = r.ds.present() ? whole_toward_zero(r.ds.num()) : 0;
  const double v = d == 0 ? num(last.in) : d == 1 ? num(last.out) : 0.0;
  const double kilo = r.kilo.given() ? r.kilo.num() : 1000;
  const char* format = r.integer.given() ? "%.0f" : "%.1f";
  return html_text(kmg(v, kilo, format, 1.2));
}

Html statval(const StatvalRequest& r) {
  return statval(r, rrd_getlast2(r.host, r.service, r.page));
}

namespace {

Html value_font(const Html& colour, const std::string& value) {
  return Html("<font color=\"#") + colour + "\">" + html_text(value) + "</font>";
}

}  // namespace

Html short_db_info(int status, const std::string& host, const std::string& service) {
  if (status != 1) return Html("<td width=53%>");
  const std::string users = fmt_fixed(num(rrd_getlast(host, service, "dbusers", 0)), 0);
  const ValuePair size = rrd_getlast2(host, service, "dbsize");
  const double used = num(size.in), total = num(size.out);
  const std::string free = total > 0 ? fmt_fixed((total - used) / total * 100, 1) : "0.0";
  const std::string db = round_val(total, 1024, 1280);
  const std::string bi = round_val(num(rrd_getlast(host, service, "bisize", 0)), 1024, 1280);
  const Html c = html_attr(viewer().settings.colour("value"));
  Html h;
  h += "    <td width=11%><b>users</b>:&nbsp;\n";
  h += Html("\t\t") + value_font(c, users) + "\n";
  h += "    <td width=1%>\n";
  h += "    <td width=10%><b>DB</b>:&nbsp;\n";
  h += Html("\t\t") + value_font(c, db) + "\n";
  h += "    <td width=1%>\n";
  h += "    <td width=12%><b>free</b>&nbsp;\n";
  h += Html("\t\t") + value_font(c, free + "%") + "\n";
  h += "    <td width=1%>\n";
  h += "    <td width=11%><b>BI</b>:&nbsp;\n";
  h += Html("\t\t") + value_font(c, bi) + "\n";
  h += "    <td width=6%>\n";
  return h;
}

// --- Status bars ----------------------------------------------------------------------

Bar statbar(const BarRequest& r) {
  const std::vector<std::string> spec = bar_spec_fields(r.color);
  const double warn = Arg(spec[2]).num(), alarm = Arg(spec[5]).num();
  std::string border = viewer().settings.colour("bBorder");
  if (is_missing(border)) border = "000000";
  const double base = r.kilo.given() ? r.kilo.num() : 1024;

  const ValuePair last = rrd_getlast2(r.host, r.service, r.page);
  Value value = last.in, total = last.out;
  if (r.total.present()) {
    value = last.out;
    total = r.total.num();
  }
  const double v = num(value), t = num(total);
  const ViewerSettings& s = viewer().settings;

  const std::string length = t > 0 ? fmt_fixed(v * static_cast<double>(s.bwidth) / t, 0) : "0";
  const std::string *fg = &spec[0], *bg = &spec[1];
  if (v > t * alarm / 100) {
    fg = &spec[6];
    bg = &spec[7];
  } else if (v > t * warn / 100) {
    fg = &spec[3];
    bg = &spec[4];
  }

  std::string percent;
  if (t > 0)
    percent = fmt_fixed(v / t * 100, 1) + "%";
  else if (value)
    percent = fmt_g15(*value);
  std::string vtext, ttext;
  if (r.float_limit.present() && r.float_limit.num() >= base) {
    vtext = r.percentage.present() ? percent : round_val(v, base, r.float_limit.num());
    ttext = round_val(t, base, r.float_limit.num());
  } else {
    const char* format = r.integer.given() ? "%.0f" : "%.1f";
    vtext = r.percentage.present() ? percent : kmg(v, base, format, 1.2);
    ttext = kmg(t, base, format, 1.2);
  }

  Html query = Html("width=") + number(s.bwidth) + "&height=" + number(s.bheight) +
               "&val=" + url_arg(length) + "&refresh=" + number(s.page_refresh2) +
               "&border=" + url_arg(border) + "&fg=" + url_arg(*fg) + "&bg=" + url_arg(*bg);
  Html tag = Html("<img border=0 width=\"") + number(s.bwidth) + "\" height=\"" +
             number(s.bheight) + "\" src=\"/tqbar?" + query + "\" alt=\"[ " + html_attr(r.page) +
             " stats bar ]\">";
  return {html_text(vtext), html_text(ttext), tag};
}

}  // namespace tq::show
