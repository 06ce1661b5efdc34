// The figures under a statistic page's graphs as the built viewer shows
// them, its clock stopped, against what rrdtool graph itself gives for the
// same graphs: the Average is the mean of the known values over the
// graph's span, and a window without a known value shows no figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "rrd_fixture.h"
#include "show/format.h"
#include "zone_fixture.h"

namespace tq::show {
namespace {

using namespace testing;

// The samples of the last `n` steps before the clock's time: f(i) for step i.
std::vector<Sample> steps(int n, const std::function<Sample(int)>& f) {
  std::vector<Sample> s;
  for (int i = 0; i < n; ++i) s.push_back(f(i));
  return s;
}

Sample pair(double in, double out) { return {num_text(in), num_text(out)}; }
Sample one(double in) { return {num_text(in), "U"}; }
const Sample kNone = {"U", "U"};

// The figures of one row (Max, Average or Current) under the graph of one
// period, in the legend's order, as the page prints them: the text before
// the unit.
std::vector<std::string> figures(const std::string& page, const char* caption, const char* row) {
  const std::size_t from = page.find(caption);
  if (from == std::string::npos) return {};
  const std::size_t at = page.find(std::string("<b>") + row + "</b>", from);
  const std::size_t end = page.find("</tr>", at);
  if (at == std::string::npos || end == std::string::npos) return {};
  std::vector<std::string> out;
  const std::string open = "<small>&nbsp;";
  for (std::size_t p = page.find(open, at); p < end; p = page.find(open, p + 1)) {
    const std::size_t b = p + open.size();
    std::string text = page.substr(b, std::min(page.find("&nbsp;", b), page.find("</small>", b)) - b);
    text.erase(0, text.find_first_not_of(' '));
    out.push_back(text);
  }
  return out;
}

// The statistic page of localhost as the viewer in `home` answers it with
// its clock stopped at `now`, in the process's time zone.
std::string page_at(const TestHome& home, long now, const std::string& page) {
  const char* tz = std::getenv("TZ");
  CgiResult r = run_program(tqtest::kFaketime, {"-f", std::to_string(now), home.program()},
                            {{"REQUEST_METHOD", "GET"},
                             {"QUERY_STRING", "host=localhost&page=" + page},
                             {"SCRIPT_FILENAME", home.program()},
                             {"HOME", home.dir()},
                             {"TZ", tz ? tz : "UTC"},
                             tqtest::kEpochClock});
  EXPECT_EQ(r.status, 0) << r.err;
  return split_response(r.out).second;
}

struct Series {
  const char* file;
  std::vector<Sample> samples;  // in and out
};

struct Case {
  const char* name;
  const char* page;            // load, or the combined cpu
  std::vector<Series> files;   // stored up to the clock's time
  long width;                  // the graphs' width, as configured
  std::vector<int> periods;    // 0 daily .. 3 yearly
  bool every_clock = true;     // false: at the first clock, in UTC, alone
};

// The figures a page shows for rrdtool's Averages, in its legend's order.
std::vector<std::string> shown(const std::string& page, const std::vector<Value>& avg) {
  auto text = [](const Value& v, bool percent) {
    if (!v) return std::string("n/a");
    if (!percent) return round_val(*v, 1000, 1280);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", *v);
    return std::string(buf);
  };
  if (page == "load") return {text(avg[0], false), text(avg[1], false)};
  // cpu: files usr, sys, wio; the total their sum, within 0..100.
  Value total;
  for (const Value& v : avg)
    if (v) total = total.value_or(0.0) + *v;
  if (total) total = std::clamp(*total, 0.0, 100.0);
  return {text(avg[0], true), text(avg[1], true), text(avg[2], true), text(total, true)};
}

// The clocks the figures are checked at: UTC, and zones with daylight
// saving time on the days of both changes, "now" in the hour the clocks
// repeat (half an hour on Lord Howe, at midnight in Sao Paulo) or just
// after the skipped one. A case about the mean itself or the graph's width
// runs in UTC alone, and the monthly and yearly graphs, which start far
// from a change there, are checked in UTC alone (the readers' tests take
// starts in the hour the clocks repeat or skip).
struct Clock {
  const char* zone;
  long now;
};
const Clock kClocks[] = {
    {"UTC", kT0 + 12 * 288 * kStep + 95},
    {"Europe/London", utc(2023, 10, 29, 1, 31, 35)},
    {"Europe/London", utc(2024, 3, 31, 1, 11, 35)},
    {"Australia/Lord_Howe", utc(2024, 4, 6, 15, 16, 35)},
    {"Australia/Lord_Howe", utc(2023, 9, 30, 15, 46, 35)},
    {"America/Sao_Paulo", utc(2019, 2, 17, 2, 31, 35)},
    {"America/Sao_Paulo", utc(2018, 11, 4, 3, 31, 35)},
    {"Europe/Berlin", utc(2026, 10, 25, 1, 17, 35)},
    {"Europe/Berlin", utc(2026, 3, 29, 1, 17, 35)},
};

TEST(GraphFigures, TheAverageIsRrdtoolsMeanOverTheGraphsSpan) {
  if (!tqtest::have_faketime()) GTEST_SKIP() << "no faketime";
  const long day = 288;
  const Case cases[] = {
      // A day of load alternating 10 and 30 every step: about 20, never the
      // last row's 10 or 30.
      {"alternating 10 and 30 every step over a day", "load",
       {{"load", steps(day + 40, [](int i) { return i % 2 ? pair(30, 3) : pair(10, 1); })}},
       388, {0, 1, 2, 3}, false},
      // Known rows on either side of six hours without any: the mean of
      // the known ones, not lowered by the gap.
      {"a span with a gap", "load",
       {{"load", steps(day, [](int i) {
           return i < 150 ? pair(40, 4) : i < 222 ? kNone : pair(20, 2);
         })}},
       388, {0, 1}},
      // Every other step unknown in the first half: rrdtool graph
      // consolidates two steps into one at the default width, and not at a
      // configured 1000.
      {"every other step unknown, default width", "load",
       {{"load", steps(day, [](int i) {
           return i < day / 2 ? (i % 2 ? kNone : pair(100, 50)) : pair(10, 5);
         })}},
       388, {0, 1, 2, 3}},
      {"every other step unknown, graphs 1000 wide", "load",
       {{"load", steps(day, [](int i) {
           return i < day / 2 ? (i % 2 ? kNone : pair(100, 50)) : pair(10, 5);
         })}},
       1000, {0, 1, 2, 3}, false},
      // Ten days of a value that follows the hour of the day: the weekly
      // graph's mean over eight days, not its last half-hour row.
      {"the weekly graph", "load",
       {{"load", steps(10 * day, [](int i) { return pair(10 + (i / 12) % 24, 1 + (i % 7)); })}},
       388, {1, 2}},
      {"a combined page", "cpu",
       // The files' out value is the busy share, the same in all three.
       {{"cpuusr", steps(day + 9, [](int i) { return pair(i % 2 ? 50 : 20, 70); })},
        {"cpusys", steps(day + 9, [](int i) { return pair(i % 3 ? 3 : 12, 70); })},
        {"cpuwio", steps(day + 9, [](int i) { return i < 100 ? kNone : pair(i % 2 ? 1 : 4, 70); })}},
       388, {0, 1, 2, 3}},
  };
  for (const Clock& clock : kClocks) {
    Zone zone(clock.zone);
    const long now = clock.now;
    for (const Case& c : cases) {
      if (!c.every_clock && &clock != &kClocks[0]) continue;
      SCOPED_TRACE(std::string(c.name) + " in " + clock.zone + " at " + std::to_string(now));
      TestHome home("");
      home.write("trelvix.ini", "[:system:]\nflagdir=" + home.flags() + "\n[:graph:]\nwidth=" +
                                    std::to_string(c.width) + "\n[localhost]\nostype=linux\n");
      const std::string dir = home.dir() + "/stats/localhost/";
      std::vector<DsFile> read;
      make_rrd(dir + "uptime.rrd", false, {one(3600)}, now / kStep * kStep - kStep);
      for (const Series& f : c.files) {
        const long t0 = now / kStep * kStep - static_cast<long>(f.samples.size()) * kStep;
        make_rrd(dir + f.file + ".rrd", true, f.samples, t0);
        // load shows both series; cpu the in value of each file
        read.push_back({dir + f.file + ".rrd", std::string(c.page) == "load" ? 2 : 1});
      }
      const std::string page = page_at(home, now, c.page);
      const char* captions[] = {"Daily Graph", "Weekly Graph", "Monthly Graph", "Yearly Graph"};
      const char* starts[] = {"end-33h", "end-8d", "end-36d", "end-396d"};
      for (int p : c.periods) {
        if (p > 1 && &clock != &kClocks[0]) continue;
        SCOPED_TRACE(captions[p]);
        const std::vector<Value> avg = rrdtool_averages(read, starts[p], now, c.width);
        EXPECT_EQ(figures(page, captions[p], "Average"), shown(c.page, avg)) << page;
      }
    }
  }
}

// Load 1/2 at every step but 100/200 in the hour from 34 to 33 hours before
// "now", which the daily graph leaves out: where "now" or the start of a
// window falls in the hour the clocks repeat, the page averages the graph's
// own window, not one an hour early that takes that hour in or leaves the
// last one out. The figures are rrdtool's; where it prints nan, n/a.
TEST(GraphFigures, TheAverageOnTheDaysTheClocksGoBack) {
  if (!tqtest::have_faketime()) GTEST_SKIP() << "no faketime";
  struct Row {
    const char* zone;
    long now, first, last;  // the clock; the first and last sample's times
    double in, out;
    int period;  // 0 daily, 1 weekly
    std::vector<std::string> want;
  };
  const long berlin = utc(2026, 10, 25, 1, 17);
  const Row rows[] = {
      {"Europe/London", 1698543000, 1698540600 - 3 * 86400, 1698540600, 1, 2, 0, {"1.00", "2.00"}},
      {"Australia/Lord_Howe", 1712416500, 1712414400 - 3 * 86400, 1712414400, 1, 2, 0,
       {"1.00", "2.00"}},
      {"America/Sao_Paulo", 1550370600, 1550368500 - 3 * 86400, 1550368500, 1, 2, 0,
       {"1.00", "2.00"}},
      // The start, "now-8d", is the second 01:01, GMT: the weekly graph's
      // rows from there on hold no sample.
      {"Europe/London", 1699232460, 1698540900 - 3 * 86400, 1698540900, 1, 2, 1, {"n/a", "n/a"}},
      // "now" the second 02:17 CET; samples from 00:35 UTC on, after the
      // first 02:17 CEST.
      {"Europe/Berlin", berlin, berlin - 2520, berlin - 120, 0.25, 0.25, 1, {"0.25", "0.25"}},
  };
  const char* captions[] = {"Daily Graph", "Weekly Graph"};
  const char* starts[] = {"end-33h", "end-8d"};
  for (const Row& r : rows) {
    Zone zone(r.zone);
    SCOPED_TRACE(std::string(r.zone) + " at " + std::to_string(r.now));
    TestHome home("");
    home.write("trelvix.ini",
               "[:system:]\nflagdir=" + home.flags() + "\n[localhost]\nostype=linux\n");
    const std::string dir = home.dir() + "/stats/localhost/";
    const long t0 = r.first / kStep * kStep - kStep;
    std::vector<Sample> samples;
    for (long t = t0 + kStep; t <= r.last; t += kStep)
      samples.push_back(t > r.now - 34 * 3600 && t <= r.now - 33 * 3600 ? pair(100, 200)
                                                                         : pair(r.in, r.out));
    make_rrd(dir + "uptime.rrd", false, {one(3600)}, r.last - kStep);
    make_rrd(dir + "load.rrd", true, samples, t0);
    const std::vector<Value> avg =
        rrdtool_averages({{dir + "load.rrd", 2}}, starts[r.period], r.now, 388);
    EXPECT_EQ(shown("load", avg), r.want);
    EXPECT_EQ(figures(page_at(home, r.now, "load"), captions[r.period], "Average"), r.want);
  }
}

// A window without a known value shows no figure under any of the three
// rows, where rrdtool prints nan; a measured 0 stays a figure.
TEST(GraphFigures, AWindowWithoutAKnownValueShowsNoFigure) {
  if (!tqtest::have_faketime()) GTEST_SKIP() << "no faketime";
  Zone zone("UTC");
  const long now = kT0 + 3 * 288 * kStep + 95;
  TestHome home("");
  home.write("trelvix.ini", "[:system:]\nflagdir=" + home.flags() + "\n[localhost]\nostype=linux\n");
  const std::string dir = home.dir() + "/stats/localhost/";
  const long t0 = now / kStep * kStep - 300 * kStep;
  make_rrd(dir + "uptime.rrd", false, std::vector<Sample>(300, one(3600)), t0);
  make_rrd(dir + "load.rrd", true, std::vector<Sample>(300, kNone), t0);
  // cpu: wio measured 0 throughout, sys never known, usr's file missing.
  make_rrd(dir + "cpuwio.rrd", true, std::vector<Sample>(300, pair(0, 0)), t0);
  make_rrd(dir + "cpusys.rrd", true, std::vector<Sample>(300, kNone), t0);
  struct Want {
    const char* page;
    std::vector<std::string> max, average, current;  // of each period
  };
  const std::vector<std::string> none = {"n/a", "n/a"};
  const Want wants[] = {
      {"load", none, none, none},
      // usr, sys, wio, total: the Max total is the busy share of cpusys.
      {"cpu", {"n/a", "n/a", "0.0", "n/a"}, {"n/a", "n/a", "0.0", "0.0"}, {"n/a", "n/a", "0.0", "0.0"}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.page);
    const std::string page = page_at(home, now, w.page);
    for (const char* caption : {"Daily Graph", "Weekly Graph"}) {
      SCOPED_TRACE(caption);
      EXPECT_EQ(figures(page, caption, "Max"), w.max) << page;
      EXPECT_EQ(figures(page, caption, "Average"), w.average) << page;
      EXPECT_EQ(figures(page, caption, "Current"), w.current) << page;
    }
  }
  // rrdtool agrees that there is nothing to average.
  EXPECT_FALSE(rrdtool_averages({{dir + "load.rrd", 2}}, "end-33h", now, 388)[0]);
}

}  // namespace
}  // namespace tq::show
