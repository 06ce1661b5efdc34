#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "rrd_fixture.h"
#include "show/graphs/readers.h"
#include "show/out.h"
#include "zone_fixture.h"

namespace tq::show {
namespace {

using namespace testing;

// Expected values of one read, worked out from rrdtool's own fetch.
ValuePair oracle(const std::string& path, const std::string& mode, const std::string& start) {
  const bool avg = mode == "AVERAGE";
  OracleRows o = oracle_fetch(path, avg ? "AVERAGE" : "MAX", start);
  std::array<Value, 2> v;
  for (std::size_t c = 0; c < std::min<std::size_t>(o.ds, 2); ++c) {
    if (mode == "MAX") {
      double best = 0;
      for (auto& r : o.rows)
        if (!std::isnan(r[c]) && r[c] > best) best = r[c];
      v[c] = best;
    } else if (!o.rows.empty()) {
      double x = o.rows[o.rows.size() > 1 ? o.rows.size() - 2 : 0][c];
      v[c] = std::isnan(x) ? 0.0 : x;
    }
  }
  return {v[0], v[1]};
}

// Three days of varied samples, some of them unknown.
std::vector<Sample> varied(bool two) {
  std::vector<Sample> s;
  for (int i = 0; i < 3 * 288; ++i) {
    std::string in = i % 50 == 7 ? "U" : num_text((i * 37 % 101) + 0.25 * (i % 4));
    std::string out = two ? (i % 41 == 3 ? "U" : num_text(1000 + (i * 53 % 97) * 1.5)) : "U";
    s.push_back({in, out});
  }
  return s;
}

class Readers : public StatTree {};

// Max and Current under a graph as rrdtool's fetch of the Reader window
// gives them, Unknown where it holds no known entry.
ValueList fetch_oracle(const std::string& path, const std::string& start) {
  ValuePair max = oracle(path, "MAX", start), cur = oracle(path, "CURRENT", start);
  const OracleRows rows = oracle_fetch(path, "MAX", start);
  auto known = [&](std::size_t c) {
    for (const auto& r : rows.rows)
      if (!std::isnan(r[c])) return true;
    return false;
  };
  if (!known(0)) {
    max.in.reset();
    cur.in.reset();
  }
  if (!known(1)) {
    max.out.reset();
    cur.out.reset();
  }
  return {max.in, max.out, U, U, cur.in, cur.out};
}

// Every graph window at the default width (consolidated by rrdtool graph
// for the daily, monthly and yearly graphs) and a wider one (not), for
// graphs that end after the last sample and inside the data: Max and
// Current as rrdtool fetch gives them, the Average as rrdtool graph's own
// AVERAGE VDEF.
TEST_F(Readers, ValueListsAgreeWithRrdtoolForEveryWindow) {
  if (!tqtest::have_faketime()) GTEST_SKIP() << "no faketime";
  const RrdFile two = make("h1", "", "two", true, varied(true));
  const RrdFile one = make("h1", "", "one", false, varied(false));
  const long last = kT0 + 3 * 288 * kStep;
  for (const char* w : {"end-33h", "end-8d", "end-36d", "end-396d"}) {
    const ValueList fetched[] = {fetch_oracle(two.path(), w), fetch_oracle(one.path(), w)};
    for (long width : {388L, 1000L})
      for (long now : {last + 1234, last - 7 * 3600 - 17}) {
        SCOPED_TRACE(std::string(w) + " -w " + std::to_string(width) + " at " + std::to_string(now));
        const std::vector<Value> avg = rrdtool_averages({{two.path(), 2}, {one.path(), 1}}, w, now, width);
        const GraphWindow window = graph_window(w, now, width);
        for (int k = 0; k < 2; ++k) {
          ValueList want = fetched[k];
          want[2] = avg[k == 0 ? 0 : 2];
          if (k == 0) want[3] = avg[1];
          ValueList got = rrd_getvalues(k == 0 ? two : one, window);
          EXPECT_TRUE(same_list(got, want)) << k << ": got " << show(got) << " want " << show(want);
          EXPECT_EQ(rrd_error(), "");
        }
      }
  }
}

// A graph's span is rrdtool graph's "now-8d": eight days back on the
// calendar, daylight saving time as on that day; a span taken back from the
// end's own offset starts an hour off after the clocks changed.
TEST_F(Readers, GraphSpansCrossDaylightSavingAsRrdtoolReadsThem) {
  if (!tqtest::have_faketime()) GTEST_SKIP() << "no faketime";
  Zone z("Europe/Berlin");
  // Hourly steps from 10 to 33 over two weeks, around the change of 29
  // October 2023.
  std::vector<Sample> hours;
  for (int i = 0; i < 14 * 288; ++i) hours.push_back({num_text(10 + (i / 12) % 24), "U"});
  const long t0 = utc(2023, 10, 22);
  const std::string path = viewer().settings.tqstats + "/h1/hours.rrd";
  make_rrd(path, false, hours, t0);
  struct Case {
    const char* start;
    long now;
  };
  const Case cases[] = {
      {"end-8d", utc(2023, 11, 2, 9, 7)},
      {"end-8d", utc(2023, 11, 1, 23, 59)},
      {"end-33h", utc(2023, 10, 29, 14)},
  };
  for (const auto& c : cases) {
    const GraphWindow w = graph_window(c.start, c.now, 388);
    const Value want = rrdtool_averages({{path, 1}}, c.start, c.now, 388)[0];
    ASSERT_TRUE(want) << c.start;
    EXPECT_TRUE(same_value(rrd_getvalues(stat_file("h1", "", "hours"), w)[2], want))
        << c.start << " at " << c.now;
  }
  // The span that the end's offset would give differs: the case is no
  // empty one.
  const GraphWindow w = graph_window("end-8d", utc(2023, 11, 2, 9, 7), 388);
  EXPECT_EQ(w.to - w.from, 8 * 86400 + 3600);
}

// The span of each graph is the one rrdtool graph draws with its clock
// stopped at the same instant: "now" as it is, also in the hour the clocks
// repeat; days back on the calendar, a repeated local time read with
// now's offset and a skipped one on its daylight-saving side. glibc's
// mktime reads such a time by the last instant it converted: each case is
// taken after converting an instant a month before and one a month after,
// and must not move.
TEST_F(Readers, GraphSpansAreRrdtoolsOnDaysTheClocksChange) {
  if (!tqtest::have_faketime()) GTEST_SKIP() << "no faketime";
  const RrdFile f = make("h1", "", "one", false, constant(20, 1));
  struct Case {
    const char* zone;
    long now;
    const char* start;
  };
  const Case cases[] = {
      // "now" in the repeated hour, its second and its first instance.
      {"Europe/London", 1698543000, "end-33h"},
      {"Europe/London", 1698539400, "end-33h"},
      {"Australia/Lord_Howe", 1712416500, "end-33h"},  // a repeated half hour
      {"America/Sao_Paulo", 1550370600, "end-33h"},    // the change at midnight
      {"Europe/Berlin", utc(2026, 10, 25, 1, 17), "end-8d"},
      {"Europe/Berlin", utc(2026, 10, 25, 0, 17), "end-8d"},
      // The start in the repeated hour: read with now's offset.
      {"Europe/London", 1699232460, "end-8d"},
      {"America/New_York", utc(2023, 11, 13, 6, 30), "end-8d"},
      {"Europe/London", utc(2023, 12, 4, 1, 30), "end-36d"},
      {"Europe/Berlin", utc(2027, 11, 25, 1, 30), "end-396d"},
      // The start in the skipped hour (Dublin's daylight saving time is
      // its winter; Moscow's change of 2011 and Apia's lost day were none).
      {"Europe/London", utc(2024, 4, 8, 0, 30), "end-8d"},
      {"Australia/Lord_Howe", utc(2023, 10, 8, 15, 15), "end-8d"},
      {"America/Sao_Paulo", utc(2018, 11, 12, 2, 30), "end-8d"},
      {"Europe/Dublin", utc(2024, 4, 8, 0, 30), "end-8d"},
      {"Europe/Moscow", utc(2011, 4, 3, 22, 30), "end-8d"},
      {"Pacific/Apia", utc(2012, 1, 6, 22), "end-8d"},
      // A date whose offset is neither of now's.
      {"Pacific/Apia", 1335884400, "end-396d"},
      // The day the clocks go forward.
      {"Europe/Berlin", utc(2026, 3, 29, 1, 17), "end-33h"},
      {"Europe/Berlin", utc(2026, 3, 29, 1, 17), "end-8d"},
      {"UTC", utc(2026, 3, 29, 1, 17), "end-36d"},
  };
  for (const Case& c : cases) {
    Zone z(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + c.start + " at " + std::to_string(c.now));
    const auto [from, to] = rrdtool_span(f.path(), c.start, c.now);
    ASSERT_EQ(to, c.now);
    for (long before : {c.now - 30 * 86400, c.now + 30 * 86400}) {
      struct tm l {};
      const time_t b = before;
      localtime_r(&b, &l);
      std::mktime(&l);
      const GraphWindow w = graph_window(c.start, c.now, 388);
      EXPECT_EQ(w.from, from) << "after converting " << before;
      EXPECT_EQ(w.to, to) << "after converting " << before;
    }
  }
}

TEST_F(Readers, WeeklyAverageAndMaximumRowsDiffer) {
  // At six steps a row the two archives differ, so each mode must read its
  // own: this shows a mode that fetches the wrong archive.
  RrdFile f = make("h1", "", "two", true, varied(true));
  ValuePair avg = oracle(f.path(), "AVERAGE", "end-8d");
  ValuePair mx = oracle(f.path(), "CURRENT", "end-8d");
  ASSERT_FALSE(same_value(avg.in, mx.in));
  struct Case {
    const char* mode;
    const ValuePair& want;
  };
  const Case cases[] = {{"AVERAGE", avg}, {"average", avg}, {"Average", avg}, {"CURRENT", mx},
                        {"LAST", mx},     {"", mx},         {"MIN", mx},      {"current", mx}};
  for (const auto& c : cases) {
    ValuePair got = rrd_getval(f, c.mode, "end-8d");
    EXPECT_TRUE(same_value(got.in, c.want.in) && same_value(got.out, c.want.out)) << c.mode;
  }
  // No start reads the last day.
  EXPECT_EQ(rrd_getval(f, "AVERAGE", ""), rrd_getval(f, "AVERAGE", "end-1d"));
  EXPECT_EQ(rrd_getval(f, "MAX"), rrd_getval(f, "MAX", "end-1d"));
}

TEST_F(Readers, SmallFilesGiveTheDocumentedValues) {
  auto series = [](int n, double in, double out) { return constant(n, in, out); };
  std::vector<Sample> spike = series(20, 10, 20);
  spike.back() = {"99", "5"};
  std::vector<Sample> gap = series(20, 10, 20);
  gap[18].in = "U";
  gap[19].in = "30";
  std::vector<Sample> varying;
  for (int i = 0; i < 20; ++i) varying.push_back({num_text(i), num_text(100 - i)});
  struct Case {
    const char* name;
    bool two;
    std::vector<Sample> samples;
    ValueList want;  // end-1d: Max in/out, Average in/out, Current in/out
  };
  const Case cases[] = {
      // The largest entry lies in the last row: Max and the Average see it,
      // Current is the row before.
      {"spike", true, spike, {99, 20, (19 * 10 + 99) / 20.0, (19 * 20 + 5) / 20.0, 10, 20}},
      // An unknown entry is no part of the Average; in the row before the
      // last it reads 0 as Current.
      {"gap", true, gap, {30, 20, (18 * 10 + 30) / 19.0, 20, 0, 20}},
      {"varying", true, varying, {19, 100, 9.5, 90.5, 18, 82}},
      // Created, never updated: every row unknown, no figure.
      {"fresh", true, {}, ValueList(6)},
      {"fresh1", false, {}, ValueList(6)},
      {"unknown samples", true, std::vector<Sample>(20, Sample{"U", "U"}), ValueList(6)},
      // One data source of two never known.
      {"in only", true, std::vector<Sample>(20, Sample{"7", "U"}), {7, U, 7, U, 7, U}},
      {"zeros", true, series(20, 0, 0), {0, 0, 0, 0, 0, 0}},
      {"uptime", false, constant(20, 86400), {86400, U, 86400, U, 86400, U}},
  };
  for (const auto& c : cases) {
    RrdFile f = make("h1", "", c.name, c.two, c.samples);
    ValueList got = rrd_getvalues(f, window_after(20, "end-1d"));
    EXPECT_TRUE(same_list(got, c.want)) << c.name << ": " << show(got);
    EXPECT_EQ(rrd_error(), "") << c.name;
  }
}

TEST_F(Readers, AStoppedFileKeepsTheValuesAroundItsLastUpdate) {
  // The fixture's last update lies in 2023: Max and Current are read from
  // a window that ends there; the graph, drawn days later, shows nothing,
  // and neither does its Average.
  RrdFile f = make("h1", "", "old", true, constant(30, 4, 8));
  EXPECT_TRUE(same_list(rrd_getvalues(f, window_after(30 + 10 * 288, "end-33h")),
                        {4, 8, U, U, 4, 8}));
  EXPECT_TRUE(same_list(rrd_getvalues(f, window_after(30, "end-33h")), {4, 8, 4, 8, 4, 8}));
}

TEST_F(Readers, FailedReadsGiveUnknownValuesAndLeaveTheErrorText) {
  make("h1", "", "good", true, constant(20, 1, 2));
  std::filesystem::create_directories(viewer().settings.tqstats + "/h1/dir.rrd");
  std::ofstream(viewer().settings.tqstats + "/h1/text.rrd") << "not an RRD file\n";
  struct Case {
    const char* name;
    RrdFile file;
    const char* start;
  };
  const Case cases[] = {
      {"missing file", stat_file("h1", "", "missing"), "end-1d"},
      {"missing directory", stat_file("nohost", "db", "x"), "end-1d"},
      {"not an RRD file", stat_file("h1", "", "text"), "end-1d"},
      {"directory at the path", stat_file("h1", "", "dir"), "end-1d"},
      {"start not readable", stat_file("h1", "", "good"), "yesterday at noonish"},
      {"start after the end", stat_file("h1", "", "good"), "end+1d"},
      {"host ..", stat_file("..", "", "good"), "end-1d"},
      {"page with a slash", stat_file("h1", "", "../h1/good"), "end-1d"},
      {"service with a blank", stat_file("h1", "a b", "good"), "end-1d"},
      {"page ..", stat_file("h1", "", ".."), "end-1d"},
      {"empty page", stat_file("h1", "", ""), "end-1d"},
      {"host with NUL", stat_file(std::string("h1\0x", 4), "", "good"), "end-1d"},
      {"default file", RrdFile(), "end-1d"},
  };
  for (const auto& c : cases) {
    ValueList got = rrd_getvalues(c.file, window_after(20, c.start));
    EXPECT_TRUE(same_list(got, ValueList(6))) << c.name << ": " << show(got);
    EXPECT_NE(rrd_error(), "") << c.name;
    ValuePair last = rrd_getval(c.file, "LAST", c.start);
    EXPECT_FALSE(last.in || last.out) << c.name;
    EXPECT_NE(rrd_error(), "") << c.name;
  }
  // A good read after a failed one clears the text.
  rrd_getval(stat_file("h1", "", "good"), "LAST", "end-1d");
  EXPECT_EQ(rrd_error(), "");
}

TEST_F(Readers, PathsComeFromCheckedNames) {
  const std::string s = viewer().settings.tqstats;
  struct Case {
    const char *host, *service, *page;
    bool valid;
    std::string path;
  };
  const Case cases[] = {
      {"h1", "", "cpu", true, s + "/h1/cpu.rrd"},
      {"h1", "db1", "dbusers", true, s + "/h1/db1/dbusers.rrd"},
      {"h1", "", "fs%usr%local", true, s + "/h1/fs%usr%local.rrd"},
      {"h-1.x_y", "", "iferr_eth0", true, s + "/h-1.x_y/iferr_eth0.rrd"},
      {"..", "", "cpu", false, s + "/../cpu.rrd"},
      {"h1", "..", "cpu", false, s + "/h1/../cpu.rrd"},
      {"h1", "", "a/b", false, s + "/h1/a/b.rrd"},
      {"h1", "", ".", false, s + "/h1/..rrd"},
      {"-h", "", "cpu", false, s + "/-h/cpu.rrd"},
      {"h1", "", "x\ny", false, s + "/h1/x\ny.rrd"},
  };
  for (const auto& c : cases) {
    RrdFile f = stat_file(c.host, c.service, c.page);
    EXPECT_EQ(f.valid(), c.valid) << c.host << "/" << c.service << "/" << c.page;
    EXPECT_EQ(f.path(), c.path);
  }
}

TEST_F(Readers, LastUpdateInLocalTime) {
  const Zone in_utc("UTC");
  RrdFile f = make("h1", "", "up", false, constant(20, 5));  // last update 23:55
  std::optional<Html> t = rrd_lastupdate(f);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->str(), "<b>Tuesday, 14 November 2023</b> at <b>23:55</b>");
  EXPECT_EQ(rrd_error(), "");
  const Zone in_berlin("Europe/Berlin");
  EXPECT_EQ(rrd_lastupdate(f)->str(), "<b>Wednesday, 15 November 2023</b> at <b>00:55</b>");
  EXPECT_FALSE(rrd_lastupdate(stat_file("h1", "", "missing")));
  EXPECT_NE(rrd_error(), "");
  EXPECT_FALSE(rrd_lastupdate(stat_file("..", "", "up")));
}

TEST_F(Readers, ExistsPrintsTheErrorBlockForAMissingFile) {
  // A statistics directory with markup in its name: printed escaped.
  const std::string s = dir_ + "/st<a&b>";
  viewer().settings.tqstats = s;
  const std::string es = dir_ + "/st&lt;a&amp;b&gt;";
  make("h1", "", "good", true, constant(3, 1, 1));
  std::filesystem::create_directories(s + "/h1/dir.rrd");
  std::filesystem::create_symlink(s + "/h1/good.rrd", s + "/h1/link.rrd");
  std::filesystem::create_symlink(s + "/h1/none.rrd", s + "/h1/dangling.rrd");
  auto block = [](const std::string& line) {
    return "<br>\n<pre>\n " + line + "\n</pre>\n\n<br>\n<hr>\n";
  };
  struct Case {
    const char* name;
    RrdFile file;
    bool exists;
    std::string printed;
  };
  const Case cases[] = {
      {"plain file", stat_file("h1", "", "good"), true, ""},
      {"link to a plain file", stat_file("h1", "", "link"), true, ""},
      {"missing file", stat_file("h1", "", "none"), false,
       block("<b>ERROR:</b> No such RRD file: <b>" + es + "/h1/none.rrd</b>")},
      {"dangling link", stat_file("h1", "", "dangling"), false,
       block("<b>ERROR:</b> No such RRD file: <b>" + es + "/h1/dangling.rrd</b>")},
      {"directory at the path", stat_file("h1", "", "dir"), false,
       block("<b>ERROR:</b> No such RRD file: <b>" + es + "/h1/dir.rrd</b>")},
      {"missing directory", stat_file("h2", "db", "x"), false,
       block("<b>ERROR:</b> No such RRD directory: <b>" + es + "/h2/db</b>")},
      {"unchecked host", stat_file("<h>", "", "x"), false,
       block("<b>ERROR:</b> No such RRD directory: <b>" + es + "/&lt;h&gt;</b>")},
      {"unchecked page", stat_file("h1", "", "a/../../b"), false,
       block("<b>ERROR:</b> No such RRD file: <b>" + es + "/h1/a/../../b.rrd</b>")},
  };
  for (const auto& c : cases) {
    Out o;
    EXPECT_EQ(rrd_exists(c.file, o), c.exists) << c.name;
    EXPECT_EQ(o.take(), c.printed) << c.name;
  }
}

}  // namespace
}  // namespace tq::show
