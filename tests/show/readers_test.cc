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

TEST_F(Readers, ValueListsAgreeWithRrdtoolFetchForEveryWindow) {
  struct File {
    const char* page;
    bool two;
  };
  const File files[] = {{"two", true}, {"one", false}};
  const char* windows[] = {"end-1d", "end-33h", "end-8d", "end-36d", "end-396d"};
  for (const auto& f : files) {
    RrdFile file = make("h1", "", f.page, f.two, varied(f.two));
    for (const char* w : windows) {
      ValuePair max = oracle(file.path(), "MAX", w);
      ValuePair avg = oracle(file.path(), "AVERAGE", w);
      ValuePair cur = oracle(file.path(), "CURRENT", w);
      ValueList want = {max.in, max.out, avg.in, avg.out, cur.in, cur.out};
      ValueList got = rrd_getvalues(file, w);
      EXPECT_TRUE(same_list(got, want)) << f.page << " " << w << ": got " << show(got)
                                        << " want " << show(want);
      EXPECT_EQ(rrd_error(), "");
      if (!f.two) {
        EXPECT_FALSE(got[1] || got[3] || got[5]) << w;
      }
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
      // The largest entry lies in the last fetched row: only Max sees it.
      {"spike", true, spike, {99, 20, 10, 20, 10, 20}},
      // An unknown entry in the row before the last reads 0, not Unknown.
      {"gap", true, gap, {30, 20, 0, 20, 0, 20}},
      {"varying", true, varying, {19, 100, 18, 82, 18, 82}},
      // Created, never updated: every row unknown.
      {"fresh", true, {}, {0, 0, 0, 0, 0, 0}},
      {"fresh1", false, {}, {0, U, 0, U, 0, U}},
      {"zeros", true, series(20, 0, 0), {0, 0, 0, 0, 0, 0}},
      {"uptime", false, constant(20, 86400), {86400, U, 86400, U, 86400, U}},
  };
  for (const auto& c : cases) {
    RrdFile f = make("h1", "", c.name, c.two, c.samples);
    ValueList got = rrd_getvalues(f, "end-1d");
    EXPECT_TRUE(same_list(got, c.want)) << c.name << ": " << show(got);
    EXPECT_EQ(rrd_error(), "") << c.name;
  }
}

TEST_F(Readers, AStoppedFileKeepsTheValuesAroundItsLastUpdate) {
  // The fixture's last update lies in 2023: the window ends there, not now.
  RrdFile f = make("h1", "", "old", true, constant(30, 4, 8));
  EXPECT_TRUE(same_list(rrd_getvalues(f, "end-33h"), {4, 8, 4, 8, 4, 8}));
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
    ValueList got = rrd_getvalues(c.file, c.start);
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
