/*
 * Checks how stored host and database statistics become page text: latest values, formatted
 * numbers, a short database summary and usage bars. The tests write small series through make,
 * call the readers and compare the results with fixed values or exact markup. The helpers summary,
 * tag and query only assemble that markup from parts worked out by hand, so they do not repeat the
 * arithmetic under test. Settings changed through viewer() act on the later calls of the same
 * test, so the order of those steps matters.
 */
#include <gtest/gtest.h>

#include "common/compiler_bugs.h"
#include "rrd_fixture.h"
#include "show/graphs/readers.h"

namespace tq::show {
namespace {

using namespace testing;

class Status : public StatTree {};

TEST_F(Status, LatestValuesOfHostAndDatabaseFiles) {
  make("h1", "", "load", true, constant(20, 3, 0.75));
  make("h1", "db1", "load", true, constant(20, 4, 1.5));
  make("h1", "", "users", false, constant(20, 7));
  std::vector<Sample> last_unknown = constant(20, 5, 6);
  // The next-to-last of the 20 samples becomes unknown. The table expects 0 for this file, while a
  // missing file, service or data source gives U.
  last_unknown[18] = {"U", "U"};
  make("h1", "", "gap", true, last_unknown);
  struct Case {
    const char *service, *page;
    int ds;
    Value want;
  };
  // Data sources count from 0: "load" of the host holds 3 and 0.75, so 2 and -1 lie outside and
  // give U. "users" has a single one and gives U already at 1.
  const Case cases[] = {
      {"", "load", 0, 3},     {"", "load", 1, 0.75},  {"db1", "load", 0, 4},
      {"db1", "load", 1, 1.5}, {"", "load", 2, U},    {"", "load", -1, U},
      {"", "users", 0, 7},    {"", "users", 1, U},    {"", "missing", 0, U},
      {"", "gap", 0, 0},      {"nodb", "load", 0, U}, {"..", "load", 0, U},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(same_value(rrd_getlast("h1", c.service, c.page, c.ds), c.want))
        << c.service << "/" << c.page << " " << c.ds;
  EXPECT_EQ(rrd_getlast2("h1", "", "load"), (ValuePair{3, 0.75}));
  EXPECT_EQ(rrd_getlast2("h1", "", "users"), (ValuePair{7, U}));
  EXPECT_EQ(rrd_getlast2("h1", "", "missing"), (ValuePair{U, U}));
}

TEST_F(Status, StatusValues) {
  const double values[] = {57, 1200, 5000, 1000000, 1200000, 0.37, 1500, 3000};
  // The second data source is twice the first, so the result shows which one was read: for v1500,
  // 1.5k is the first and 3.0k the second.
  for (double v : values) make("h1", "", "v" + num_text(v), true, constant(20, v, v * 2));
  struct Case {
    double value;  // the file "v<value>"; NAN for a missing file
    Arg ds, kilo, integer;
    const char* want;
  };
  // With integer set, 1000000 still reads 1000k while 1200000 reads 1m. Without it one decimal is
  // kept, so 0.37 gives 0.4. A kilo of 1024 turns 3000 into 2.93 and marks it with a capital K;
  // "0" and an empty kilo give the same 3.0k as 1000 would.
  const Case cases[] = {
      {57, {}, {}, 1, "57"},
      {1200, {}, {}, 1, "1k"},
      {5000, {}, {}, 1, "5k"},
      {1000000, {}, {}, 1, "1000k"},
      {1200000, {}, {}, 1, "1m"},
      {0.37, {}, {}, {}, "0.4"},
      {1200, {}, {}, {}, "1.2k"},
      {1500, {}, {}, {}, "1.5k"},
      {1500, {}, {}, "0", "1.5k"},      // "0" is not set
      {1500, "1.9", {}, {}, "3.0k"},    // truncated: the out value
      {1500, "-0.5", {}, {}, "1.5k"},   // truncated toward zero
      {1500, 2, {}, {}, "0.0"},         // no such data source
      {3000, {}, 1024, {}, "2.9K"},
      {3000, {}, "0", {}, "3.0k"},
      {3000, {}, "", {}, "3.0k"},
      {NAN, {}, {}, 1, "0"},
      {NAN, {}, {}, {}, "0.0"},
  };
  for (const auto& c : cases) {
    // NAN does not equal itself, so std::isnan has to pick the missing-file rows. Other names go
    // through num_text again to match the files made above.
    TQ_GCC_PR105329_BEGIN
    StatvalRequest r{"h1", "", std::isnan(c.value) ? "missing" : "v" + num_text(c.value),
                     c.ds, c.kilo, c.integer};
    TQ_GCC_PR105329_END
    EXPECT_EQ(statval(r).str(), c.want) << c.value << " ds " << c.ds.text();
  }
}

// The expected row for status 1. Pass c without its "#" and free without its "%", as both are
// added here. The cell widths add up to 53%, the width of the one cell expected for other
// statuses.
std::string summary(const std::string& c, const std::string& users, const std::string& db,
                    const std::string& free, const std::string& bi) {
  auto font = [&](const std::string& v) { return "<font color=\"#" + c + "\">" + v + "</font>"; };
  return "    <td width=11%><b>users</b>:&nbsp;\n\t\t" + font(users) +
         "\n    <td width=1%>\n    <td width=10%><b>DB</b>:&nbsp;\n\t\t" + font(db) +
         "\n    <td width=1%>\n    <td width=12%><b>free</b>&nbsp;\n\t\t" + font(free + "%") +
         "\n    <td width=1%>\n    <td width=11%><b>BI</b>:&nbsp;\n\t\t" + font(bi) +
         "\n    <td width=6%>\n";
}

TEST_F(Status, ShortDatabaseSummary) {
  const double GiB = 1024.0 * 1024 * 1024, MiB = 1024.0 * 1024;
  make("h1", "db1", "dbusers", true, constant(20, 12.4, 13));
  // The first value is the used part and the second the total: 6 of 10 GiB leaves 40.0% free, and
  // 0.5 of 1 GiB for db2 leaves 50.0%.
  make("h1", "db1", "dbsize", true, constant(20, 6 * GiB, 10 * GiB));
  make("h1", "db1", "bisize", false, constant(20, 500 * MiB));
  make("h1", "db2", "dbsize", true, constant(20, 0.5 * GiB, 1 * GiB));
  // With a total of 0 the free share must read 0.0, not the result of a division by zero.
  make("h1", "db3", "dbsize", true, constant(20, 5, 0));
  for (int status : {0, -1, 2})
    EXPECT_EQ(short_db_info(status, "h1", "db1").str(), "<td width=53%>") << status;
  struct Case {
    const char* service;
    std::string want;
  };
  const Case cases[] = {
      {"db1", summary("0000ff", "12", "10.00G", "40.0", "500M")},
      {"db2", summary("0000ff", "0", "1024M", "50.0", "0.00")},
      {"db3", summary("0000ff", "0", "0.00", "0.0", "0.00")},  // total 0
      {"none", summary("0000ff", "0", "0.00", "0.0", "0.00")},
  };
  for (const auto& c : cases) EXPECT_EQ(short_db_info(1, "h1", c.service).str(), c.want);
  // Set only now, because the rows above expect 0000ff. The quote and angle brackets must arrive
  // as entities, or they would end the color attribute.
  viewer().settings.color["value"] = "f00\"><b";
  EXPECT_EQ(short_db_info(1, "h1", "none").str(),
            summary("f00&quot;&gt;&lt;b", "0", "0.00", "0.0", "0.00"));
}

std::string tag(const std::string& query, const std::string& page) {
  return "<img border=0 width=\"202\" height=\"9\" src=\"/tqbar?" + query + "\" alt=\"[ " + page +
         " stats bar ]\">";
}

std::string query(const std::string& val, const std::string& fg, const std::string& bg,
                  const std::string& border = "000000") {
  return "width=202&height=9&val=" + val + "&refresh=300&border=" + border + "&fg=" + fg +
         "&bg=" + bg;
}

// The fields are the normal foreground and background, the warning bound with its two colours,
// then the alarm bound with its two. kHits swaps red and blue, so there a high value gets the blue
// bar.
const char* const kCPU = "0000ff:8fffff:90:ffff00:8fffff:95:ff0000:ffc0c0";
const char* const kHits = "ff0000:ffc0c0:90:ffff00:8fffff:95:0000ff:8fffff";

TEST_F(Status, StatusBars) {
  struct File {
    const char* page;
    double in;
    std::optional<double> out;
  };
  // When a request gives a total of 100, the value is the second data source, as 45.26 for cpusys.
  // Without a total the first is the value and the second the total, as 1 of 4 for quarter.
  const File files[] = {
      {"cpusys", 54.74, 45.26}, {"hits964", 0, 96.4}, {"hits92", 0, 92},
      {"hits80", 0, 80},        {"on95", 0, 95},      {"on90", 0, 90},
      {"memory", 2500000, 4000000}, {"over", 0, 110}, {"quarter", 1, 4},
      {"threeq", 3, 4},         {"swap", 0, 0},       {"swapused", 1024, 0},
      {"single", 5, U},         {"dbsize", 3 * 1048576.0, 4 * 1048576.0},
  };
  for (const auto& f : files) make("h1", "", f.page, f.out.has_value(), constant(20, f.in, f.out));
  struct Case {
    const char* name;
    BarRequest r;
    std::string value, total, tag;
  };
  // val is the value's share of the 202 wide bar: 45.26 of 100 gives 91.4, so 91. It may pass the
  // width, as 110 of 100 gives 222. A bound must be exceeded to count, so 95 keeps the warning
  // colours and 90 the normal ones. The alarm bound wins even when it is the lower: with warning
  // 96 and alarm 91, a value of 92 takes e and f.
  const Case cases[] = {
      {"cpu", {"h1", "", "cpusys", kCPU, {}, 100}, "45.3", "100.0",
       tag(query("91", "0000ff", "8fffff"), "cpusys")},
      {"hits alarm", {"h1", "", "hits964", kHits, {}, 100}, "96.4", "100.0",
       tag(query("195", "0000ff", "8fffff"), "hits964")},
      {"hits warning", {"h1", "", "hits92", kHits, {}, 100}, "92.0", "100.0",
       tag(query("186", "ffff00", "8fffff"), "hits92")},
      {"hits normal", {"h1", "", "hits80", kHits, {}, 100}, "80.0", "100.0",
       tag(query("162", "ff0000", "ffc0c0"), "hits80")},
      {"on the alarm bound", {"h1", "", "on95", kCPU, {}, 100}, "95.0", "100.0",
       tag(query("192", "ffff00", "8fffff"), "on95")},
      {"on the warning bound", {"h1", "", "on90", kCPU, {}, 100}, "90.0", "100.0",
       tag(query("182", "0000ff", "8fffff"), "on90")},
      {"memory", {"h1", "", "memory", kCPU, {}, {}, 8192, 1}, "62.5%", "3906K",
       tag(query("126", "0000ff", "8fffff"), "memory")},
      {"above the total", {"h1", "", "over", kCPU, {}, 100}, "110.0", "100.0",
       tag(query("222", "ff0000", "ffc0c0"), "over")},
      // Exact halves go to the even neighbour.
      {"half down", {"h1", "", "quarter", kCPU}, "1.0", "4.0",
       tag(query("50", "0000ff", "8fffff"), "quarter")},
      {"half up", {"h1", "", "threeq", kCPU}, "3.0", "4.0",
       tag(query("152", "0000ff", "8fffff"), "threeq")},
      {"no swap", {"h1", "", "swap", kCPU, {}, {}, 8192, 1}, "0", "0.00",
       tag(query("0", "0000ff", "8fffff"), "swap")},
      {"used of nothing", {"h1", "", "swapused", kCPU, {}, {}, 8192, 1}, "1024", "0.00",
       tag(query("0", "ff0000", "ffc0c0"), "swapused")},
      {"one data source", {"h1", "", "single", kCPU}, "5.0", "0.0",
       tag(query("0", "ff0000", "ffc0c0"), "single")},
      {"spec with blanks and commas", {"h1", "", "hits92", "ff0000,ffc0c0 0", {}, 100}, "92.0",
       "100.0", tag(query("186", "ffff00", "8fffff"), "hits92")},
      {"empty spec", {"h1", "", "hits80", "", {}, 100}, "80.0", "100.0",
       tag(query("162", "0000ff", "8fffff"), "hits80")},
      {"warning at or above alarm", {"h1", "", "hits92", "a:b:96:c:d:91:e:f", {}, 100}, "92.0",
       "100.0", tag(query("186", "e", "f"), "hits92")},
      {"float below the base", {"h1", "", "dbsize", kCPU, {}, {}, 1000}, "3.0M", "4.0M",
       tag(query("152", "0000ff", "8fffff"), "dbsize")},
      {"float", {"h1", "", "dbsize", kCPU, {}, {}, 1024}, "3.00M", "4.00M",
       tag(query("152", "0000ff", "8fffff"), "dbsize")},
      {"percentage 0 counts", {"h1", "", "dbsize", kCPU, {}, {}, 1024, 0}, "75.0%", "4.00M",
       tag(query("152", "0000ff", "8fffff"), "dbsize")},
      {"integer", {"h1", "", "dbsize", kCPU, {}, {}, {}, {}, 1}, "3M", "4M",
       tag(query("152", "0000ff", "8fffff"), "dbsize")},
      {"kilo 1000", {"h1", "", "memory", kCPU, 1000}, "2.5m", "4.0m",
       tag(query("126", "0000ff", "8fffff"), "memory")},
      {"missing, total", {"h1", "", "none", kCPU, {}, 100}, "0.0", "100.0",
       tag(query("0", "0000ff", "8fffff"), "none")},
      {"missing, float and percentage", {"h1", "", "none", kCPU, {}, {}, 8192, 1}, "", "0.00",
       tag(query("0", "0000ff", "8fffff"), "none")},
      {"missing, float", {"h1", "", "none", kCPU, {}, {}, 1024}, "0.00", "0.00",
       tag(query("0", "0000ff", "8fffff"), "none")},
  };
  for (const auto& c : cases) {
    Bar b = statbar(c.r);
    EXPECT_EQ(b.value.str(), c.value) << c.name;
    EXPECT_EQ(b.total.str(), c.total) << c.name;
    EXPECT_EQ(b.tag.str(), c.tag) << c.name;
  }
}

TEST_F(Status, BarValuesAreEncodedAndEscaped) {
  make("h1", "", "fs%usr", true, constant(20, 1, 2));
  viewer().settings.color["bBorder"] = "#00ff00";
  // The value 2 of 100 gives 4.04 of 202, so val is 4. In the query "#", "&" and "=" must be
  // encoded, or they would cut or split it; the alt text keeps the plain page name.
  Bar b = statbar({"h1", "", "fs%usr", "#ff0000:a&b=c:90:x y\"z", {}, 100});
  EXPECT_EQ(b.tag.str(), tag(query("4", "%23ff0000", "a%26b%3Dc", "%2300ff00"), "fs%usr"));
  // A border of "0" gives the default 000000. The value now scales to the configured width: 2 of
  // 100 on 300 is 6.
  viewer().settings.color["bBorder"] = "0";
  viewer().settings.bwidth = 300;
  viewer().settings.bheight = 12;
  viewer().settings.page_refresh2 = 150;
  b = statbar({"h1", "", "fs%usr", "", {}, 100});
  EXPECT_EQ(b.tag.str(),
            "<img border=0 width=\"300\" height=\"12\" src=\"/tqbar?width=300&height=12&val=6"
            "&refresh=150&border=000000&fg=0000ff&bg=8fffff\" alt=\"[ fs%usr stats bar ]\">");
}

}  // namespace
}  // namespace tq::show
