// The argument list of a graph request, compared as data: no drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "show/graphs/graph.h"
#include "zone_fixture.h"

namespace tq::show {
namespace {

using graph::Args;

Config config(const std::string& text) {
  // Text that does not parse gives an empty configuration here and no failure, so a mistyped ini
  // in a test shows up as default values in the result.
  ReadResult r = parse_config_text(text, "trelvix.ini");
  return r.config.value_or(Config{});
}

ViewerSettings settings(const std::string& ini = "", const std::string& home = "/srv/tq") {
  // With no statdir in the ini the RRD paths begin with home plus /stats, as in
  // /srv/tq/stats/H/load.rrd.
  return compute_settings(config(ini), home);
}

PageRecord host_record(const std::string& page, const std::string& ini = "[H]\nostype=linux\n") {
  // value() throws when the page has no record, so a misspelt page name ends the test at once
  // instead of comparing an empty record.
  return host_page_parameters(read_host_settings(config(ini), "H"), page).value();
}

PageRecord record(const std::string& options) {
  PageRecord r;
  // The title is small on purpose: it shows up as T in the expected lists, because the first
  // letter is made a capital.
  r.title = "t";
  r.options = options;
  r.legend1 = "L1";
  r.legend2 = "L2";
  return r;
}

// The elements alone: what add_single_file_elements appends.
Args elements(const PageRecord& rec, const std::string& rrd = "R") {
  Args a;
  ViewerSettings s = settings();
  // The function returns an error text or nothing, so false means success. The scale comes from
  // the record itself, as it does for a real graph.
  EXPECT_FALSE(graph::add_single_file_elements(rec, rrd, value_scale(rec), s, a));
  return a;
}

TEST(GraphArgs, CommonOptionsOfTheLoadPage) {
  ViewerSettings s = settings();
  Args a;
  graph::add_common_options(host_record("load"), s, a);
  // Order matters, since the lists are compared word by word. The first 14 words, up to the BACK
  // colour, are the same for all records under default settings; the next tests rely on that and
  // look only at what follows or at the size.
  Args want = {"-a", "GIF", "-w", "388", "-h", "96", "-c", "FONT#000000", "-c", "MGRID#000000",
               "-c", "FRAME#000000", "-c", "BACK#f5f5f5", "-c", "ARROW#ff0220", "-z", "-t",
               "Server load averages", "-v", "load averages", "-b", "1000"};
  EXPECT_EQ(a, want);
}

TEST(GraphArgs, CommonOptionsByOptionWordAndSetting) {
  struct Case {
    const char* name;
    std::string ini;  // viewer settings
    PageRecord rec;
    Args want_tail;   // what follows "-c", "BACK#..."
  };
  // No title, label or kilo: -t and -v are left out, and -b falls back to 1000.
  PageRecord none;
  // noborder paints both shade lines in the background colour f5f5f5, and noarrow does the same
  // with the arrow: they are hidden by colour, since the options remain in the list.
  PageRecord borders = record("noborder,noarrow");
  // An empty unit is passed on as an empty word after -U; dropping that word would make the
  // following -b the value of -U.
  PageRecord memory = host_record("memory");  // units, empty unit, kilo 1024
  // no_yscaling puts -X 0 in the place of -b, so the kilo of 1024 set below must not appear.
  PageRecord noscale = record("no_yscaling");
  noscale.kilo = 1024;
  PageRecord emptykilo = record("");
  // A 0 that is present differs from a missing value, which would give 1000.
  emptykilo.kilo = 0;  // present: passed as it stands
  PageRecord own_ygrid = record("");
  // Blanks, doubled blanks and a tab show that the text is split into separate words, with no
  // empty ones at the ends or in between.
  own_ygrid.ygrid = "  --y-grid 5:2\t-L 3 ";
  PageRecord upper = record("");
  upper.title = "CPU utilization";
  const Case cases[] = {
      {"empty record", "", none, {"-c", "ARROW#ff0220", "-z", "-b", "1000"}},
      {"noborder and noarrow", "", borders,
       {"-c", "SHADEA#f5f5f5", "-c", "SHADEB#f5f5f5", "-c", "ARROW#f5f5f5", "-z", "-t", "T", "-b",
        "1000"}},
      {"units with an empty unit, kilo 1024", "", memory,
       {"-c", "ARROW#ff0220", "-z", "-t", "Server memory", "-v", "memory", "-U", "", "-b",
        "1024"}},
      {"no_yscaling drops -b", "", noscale,
       {"-c", "ARROW#ff0220", "-z", "-t", "T", "-X", "0"}},
      {"kilo present as 0", "", emptykilo, {"-c", "ARROW#ff0220", "-z", "-t", "T", "-b", "0"}},
      {"record ygrid words", "", own_ygrid,
       {"-c", "ARROW#ff0220", "-z", "-t", "T", "--y-grid", "5:2", "-L", "3", "-b", "1000"}},
      {"Ygrid setting replaces the record's", "[:graph:]\nygrid=-Y  --alt-autoscale\n", own_ygrid,
       {"-c", "ARROW#ff0220", "-z", "-t", "T", "-Y", "--alt-autoscale", "-b", "1000"}},
      {"title starting with a capital", "", upper,
       {"-c", "ARROW#ff0220", "-z", "-t", "CPU utilization", "-b", "1000"}},
  };
  for (const Case& c : cases) {
    Args a;
    graph::add_common_options(c.rec, settings(c.ini), a);
    // The iterator a.begin() + 14 is valid only if the list is that long, so this has to stop the
    // test.
    ASSERT_GE(a.size(), 14u) << c.name;
    EXPECT_EQ(Args(a.begin() + 14, a.end()), c.want_tail) << c.name;
  }
}

TEST(GraphArgs, CanvasSizeFromTheSettings) {
  // 150.7 is cut to 150 and each side is capped at 4000. A height that is no number sends both
  // sides back to 388 by 96, so the width of 100 beside it is not used.
  const std::pair<const char*, Args> cases[] = {
      {"", {"-w", "388", "-h", "96"}},
      {"[:graph:]\nwidth=500\nheight=150.7\n", {"-w", "500", "-h", "150"}},
      // A number with more after it is read by that number.
      {"[:graph:]\nwidth=500px\nheight=150.7\n", {"-w", "500", "-h", "150"}},
      {"[:graph:]\nwidth=100\nheight=x\n", {"-w", "388", "-h", "96"}},
      {"[:graph:]\nwidth=100000\nheight=100000\n", {"-w", "4000", "-h", "4000"}},
  };
  for (const auto& [ini, want] : cases) {
    Args a;
    graph::add_common_options(PageRecord{}, settings(ini), a);
    // Words 2 to 5 are -w, its value, -h and its value; the two before them are the image format.
    EXPECT_EQ(Args(a.begin() + 2, a.begin() + 6), want) << ini;
  }
}

TEST(GraphArgs, SingleFileElements) {
  struct Case {
    const char* name;
    PageRecord rec;
    Args want;
  };
  PageRecord nolegend = record("single_value,noi");
  // An empty legend is not a missing one: it keeps its colon and gives LINE2:in#0000ff: while a
  // record without legends ends after the colour.
  nolegend.legend2 = "";
  PageRecord colon = record("");
  // A colon separates the fields of a graph element, so one inside a legend has to be escaped, or
  // the rest would be read as a further field.
  colon.legend1 = "received on eth0:1";
  // in is ds0 and out is ds1, with legend1 and legend2. A page with a single series reads ds0 but
  // draws it in the second colour with legend2. Per-minute and per-hour pages load the raw series
  // as in0 and multiply it by 60 or 3600 in a CDEF named in, so the drawing line is the same
  // either way. Option words are matched exactly between commas, which is why " areai" with a
  // blank has no effect.
  const Case cases[] = {
      {"load: area in, thin out", host_record("load"),
       {"DEF:in=R:ds0:AVERAGE", "DEF:out=R:ds1:AVERAGE",
        "AREA:in#00cc00:5 minute load average", "LINE1:out#0000ff:1 minute load average"}},
      {"users: single series under noi", host_record("users"),
       {"DEF:in=R:ds0:AVERAGE", "LINE3:in#0000ff:number of users logged"}},
      {"recwait: single series per minute", db_page_parameters("recwait").value(),
       {"DEF:in0=R:ds0:AVERAGE", "CDEF:in=in0,60,*",
        "LINE3:in#0000ff:waits for locked database records, per min"}},
      {"dbread: stacked areas", db_page_parameters("dbread").value(),
       {"DEF:in=R:ds0:AVERAGE", "DEF:out=R:ds1:AVERAGE", "AREA:in#00cc00:data blocks read",
        "STACK:out#0000ff:index blocks read"}},
      {"stacked areas ignore noi", record("areai,areao,noi"),
       {"DEF:in=R:ds0:AVERAGE", "DEF:out=R:ds1:AVERAGE", "AREA:in#00cc00:L1",
        "STACK:out#0000ff:L2"}},
      {"apw: out series only", db_page_parameters("apw").value(),
       {"DEF:out=R:ds1:AVERAGE", "LINE2:out#0000ff:%db writes performed by APW"}},
      {"biwait: two series per minute", db_page_parameters("biwait").value(),
       {"DEF:in0=R:ds0:AVERAGE", "CDEF:in=in0,60,*", "DEF:out0=R:ds1:AVERAGE",
        "CDEF:out=out0,60,*", "LINE3:in#00cc00:waits for busy BI buffers, per min",
        "LINE3:out#0000ff:waits for empty BI buffers, per min"}},
      {"perminute wins over perhour", record("perhour,perminute,noo"),
       {"DEF:in0=R:ds0:AVERAGE", "CDEF:in=in0,60,*", "LINE2:in#00cc00:L1"}},
      {"perhour", record("perhour,noo"),
       {"DEF:in0=R:ds0:AVERAGE", "CDEF:in=in0,3600,*", "LINE2:in#00cc00:L1"}},
      {"areai before thicki", record("thicki,areai,thino"),
       {"DEF:in=R:ds0:AVERAGE", "DEF:out=R:ds1:AVERAGE", "AREA:in#00cc00:L1",
        "LINE1:out#0000ff:L2"}},
      {"a blank after a comma hides the word", record("gauge, areai"),
       {"DEF:in=R:ds0:AVERAGE", "DEF:out=R:ds1:AVERAGE", "LINE2:in#00cc00:L1",
        "LINE2:out#0000ff:L2"}},
      {"single series with an empty legend keeps its colon", nolegend,
       {"DEF:in=R:ds0:AVERAGE", "LINE2:in#0000ff:"}},
      {"two series without legends", PageRecord{},
       {"DEF:in=R:ds0:AVERAGE", "DEF:out=R:ds1:AVERAGE", "LINE2:in#00cc00", "LINE2:out#0000ff"}},
      {"a colon in a legend is escaped", colon,
       {"DEF:in=R:ds0:AVERAGE", "DEF:out=R:ds1:AVERAGE", "LINE2:in#00cc00:received on eth0\\:1",
        "LINE2:out#0000ff:L2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(elements(c.rec), c.want) << c.name;
}

TEST(GraphArgs, BothSeriesHiddenIsAnError) {
  Args a;
  auto err = graph::add_single_file_elements(record("noi,noo"), "R", 1, settings(), a);
  // The check comes before the first element is added, so the list is still empty when the error
  // is returned.
  EXPECT_EQ(err, "Both INPUT and OUTPUT graphs are disabled");
  EXPECT_TRUE(a.empty());
}

TEST(GraphArgs, CombinedElements) {
  // The statdir set below is /st:a. Its colon must appear escaped in each DEF, where an unescaped
  // one would end the file name.
  const std::string h = "/st\\:a/H/", d = "/st\\:a/H/S/";
  // LIMIT turns a reading outside 0 to 100 into unknown, so a bad sample cannot stretch the stack.
  // usr,POP,100,0,- throws the series value away and leaves 100 - 0, a constant line at 100; the
  // expression names a series only because a CDEF must refer to one. batch is what remains of all
  // connections after the users are taken off.
  const std::pair<const char*, Args> cases[] = {
      {"cpu",
       {"DEF:wio0=" + h + "cpuwio.rrd:ds0:AVERAGE", "CDEF:wio=wio0,0,100,LIMIT",
        "DEF:sys0=" + h + "cpusys.rrd:ds0:AVERAGE", "CDEF:sys=sys0,0,100,LIMIT",
        "DEF:usr0=" + h + "cpuusr.rrd:ds0:AVERAGE", "CDEF:usr=usr0,0,100,LIMIT",
        "CDEF:max=usr,POP,100,0,-", "AREA:wio#ffaa00:wio", "STACK:sys#00cc00:sys",
        "STACK:usr#0000ff:usr", "LINE2:max#077c77"}},
      {"dbconnects",
       {"DEF:self=" + d + "dbself.rrd:ds0:AVERAGE", "DEF:total=" + d + "dbself.rrd:ds1:AVERAGE",
        "DEF:remc=" + d + "dbremc.rrd:ds0:AVERAGE", "DEF:user=" + d + "dbusers.rrd:ds0:AVERAGE",
        "CDEF:batch=total,user,-", "AREA:batch#ffaa00:batch", "STACK:remc#00cc00:REMC",
        "STACK:self#0000ff:SELF"}},
      {"writers",
       {"DEF:apw=" + d + "apw.rrd:ds1:AVERAGE", "DEF:biw=" + d + "biw.rrd:ds1:AVERAGE",
        "DEF:aiw=" + d + "aiw.rrd:ds1:AVERAGE", "CDEF:max=apw,POP,100,0,-",
        "LINE2:apw#00cc00:APW", "LINE2:biw#0000ff:BIW", "LINE2:aiw#ffaa00:AIW",
        "LINE2:max#077c77"}},
      {"recs",
       {"DEF:recr=" + d + "recr.rrd:ds0:AVERAGE", "DEF:recc=" + d + "recc.rrd:ds0:AVERAGE",
        "DEF:recd=" + d + "recd.rrd:ds0:AVERAGE", "DEF:recu=" + d + "recu.rrd:ds0:AVERAGE",
        "LINE1:recc#00cc00:created, per sec", "LINE1:recr#0000ff:read, per sec",
        "LINE1:recu#ffaa00:updated, per sec", "LINE1:recd#ff00ff:deleted, per sec"}},
      {"indexs",
       {"DEF:indexc=" + d + "indexc.rrd:ds0:AVERAGE", "DEF:indexf=" + d + "indexf.rrd:ds0:AVERAGE",
        "DEF:indexd=" + d + "indexd.rrd:ds0:AVERAGE", "LINE1:indexc#00cc00:created, per sec",
        "LINE1:indexf#0000ff:found, per sec", "LINE1:indexd#ff00ff:deleted, per sec"}},
  };
  ViewerSettings s = settings("[:system:]\nstatdir=/st:a\n");
  for (const auto& [page, want] : cases) {
    Args a;
    EXPECT_FALSE(graph::add_combined_elements(page, "H", "S", s, a)) << page;
    EXPECT_EQ(a, want) << page;
  }
  Args a;
  // Page names are matched with their case, so Cpu is unknown, and the list stays untouched.
  EXPECT_EQ(graph::add_combined_elements("Cpu", "H", "S", s, a),
            "No multi-RRD support for page 'Cpu' provided");
  EXPECT_TRUE(a.empty());
}

TEST(GraphArgs, CombinedColoursFollowTheSettings) {
  ViewerSettings s = settings("[:graph:]\ncolor3=123456\n");
  for (const char* page : {"cpu", "dbconnects", "writers", "recs", "indexs"}) {
    Args a;
    graph::add_combined_elements(page, "H", "S", s, a);
    bool uses = false;
    // Found if at least one word holds the new colour. indexs draws with the first, second and
    // fourth colours and skips the third, so it alone must not change.
    for (const auto& w : a) uses = uses || w.find("#123456") != std::string::npos;
    EXPECT_EQ(uses, std::string(page) != "indexs") << page;
  }
}

TEST(GraphArgs, LimitLines) {
  struct Case {
    const char* name;
    PageRecord rec;
    Args want;
    // larger is the value returned; max1 and max2 are what the call leaves in the record, after
    // gaps are filled and the scale is applied.
    std::optional<long long> larger, max1, max2;
  };
  // The maxima are optional, so that a row can tell a missing one from a 0.
  auto with = [](const char* options, std::optional<long long> m, std::optional<long long> m1,
                 std::optional<long long> m2) {
    PageRecord r = record(options);
    r.maxbytes = m;
    r.maxbytes1 = m1;
    r.maxbytes2 = m2;
    return r;
  };
  // maxbytes fills in whichever of the two maxima is missing: 100 with a present 0 leaves 0 and
  // 100. A maximum of 0 draws no line even when maxi asks for one. Per-minute pages scale their
  // maxima like their data, by 60, so that both fit the same axis. The larger of the two is
  // returned, as 1500000 for dbio.
  const Case cases[] = {
      {"cpu: out line at 100", host_record("cpu"), {"HRULE:100#077c77"}, 100, 100, 100},
      {"writers: 250", db_page_parameters("writers").value(), {"HRULE:250#077c77"}, 250, 250, 250},
      {"nbiw: no line", db_page_parameters("nbiw").value(), {}, 2, 2, 2},
      {"cachehits: both lines, in first", db_page_parameters("cachehits").value(),
       {"HRULE:100#077727", "HRULE:100#077c77"}, 100, 100, 100},
      {"perminute scales both", db_page_parameters("biwait").value(), {}, 60000000, 60000000,
       60000000},
      {"dbio keeps its own maxima", db_page_parameters("dbio").value(), {}, 1500000, 1500000,
       500000},
      {"a present 0 stays", with("maxi,maxo", 100, 0, std::nullopt), {"HRULE:100#077c77"}, 100, 0,
       100},
      {"no maxima", PageRecord{}, {}, std::nullopt, std::nullopt, std::nullopt},
      {"out missing, in 0", with("", std::nullopt, 0, std::nullopt), {}, std::nullopt, 0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A copy, because add_limit_lines changes the maxima of the record it is given.
    PageRecord rec = c.rec;
    Args a;
    auto larger = graph::add_limit_lines(rec, value_scale(rec), settings(), a);
    EXPECT_EQ(a, c.want) << c.name;
    EXPECT_EQ(larger, c.larger) << c.name;
    EXPECT_EQ(rec.maxbytes1, c.max1) << c.name;
    EXPECT_EQ(rec.maxbytes2, c.max2) << c.name;
  }
}

using testing::utc;
using testing::Zone;

TEST(GraphPeriods, AcceptedWords) {
  // Each period is known by its adjective, its noun and its first letter, in any case. Nothing is
  // trimmed or guessed: plurals, other short forms and a leading blank are refused.
  const std::pair<const char*, const char*> cases[] = {
      {"Day", "daily"},   {"DAILY", "daily"},     {"d", "daily"},      {"WEEK", "weekly"},
      {"w", "weekly"},    {"Month", "monthly"},   {"m", "monthly"},    {"monthly", "monthly"},
      {"YEAR", "yearly"}, {"y", "yearly"},        {"days", nullptr},   {"dayly", nullptr},
      {"weeks", nullptr}, {"mon", nullptr},       {"months", nullptr}, {"yr", nullptr},
      {"1d", nullptr},    {"", nullptr},          {" d", nullptr},
  };
  for (const auto& [word, period] : cases) {
    const graph::Period* p = graph::find_period(word);
    // A null pointer must not reach the string comparison, hence the "none" in its place.
    if (period)
      EXPECT_STREQ(p ? p->word : "none", period) << word;
    else
      EXPECT_EQ(p, nullptr) << word;
  }
}

TEST(GraphPeriods, BoundaryMarkers) {
  struct Case {
    const char* tz;
    const char* period;
    std::time_t now, newer, older;
  };
  // newer is the start of the current local day, week, month or year and older the start of the
  // one before. In the March row Berlin's midnights are 22:00 UTC on the 30th and 23:00 UTC on the
  // 29th, only 23 hours apart, so taking 86400 seconds off the newer marker would miss the older
  // one.
  const Case cases[] = {
      // Sunday belongs to the week that began on the Monday before.
      {"UTC", "weekly", utc(2024, 1, 7, 15), utc(2024, 1, 1), utc(2023, 12, 25)},
      {"UTC", "weekly", utc(2024, 1, 8, 0, 30), utc(2024, 1, 8), utc(2024, 1, 1)},
      {"UTC", "daily", utc(2024, 3, 1, 12), utc(2024, 3, 1), utc(2024, 2, 29)},
      {"UTC", "daily", utc(2025, 1, 1, 12), utc(2025, 1, 1), utc(2024, 12, 31)},
      {"UTC", "monthly", utc(2025, 1, 20, 12), utc(2025, 1, 1), utc(2024, 12, 1)},
      {"UTC", "yearly", utc(2025, 6, 20, 12), utc(2025, 1, 1), utc(2024, 1, 1)},
      // Across daylight-saving changes: 23 and 25 hours, 167 hours.
      {"Europe/Berlin", "daily", utc(2025, 3, 31, 10), utc(2025, 3, 30, 22), utc(2025, 3, 29, 23)},
      {"Europe/Berlin", "daily", utc(2025, 10, 27, 10), utc(2025, 10, 26, 23),
       utc(2025, 10, 25, 22)},
      {"Europe/Berlin", "weekly", utc(2025, 4, 2, 10), utc(2025, 3, 30, 22), utc(2025, 3, 23, 23)},
      // Just after local midnight the local date is already the next day.
      {"Europe/Berlin", "daily", utc(2025, 7, 14, 22, 30), utc(2025, 7, 14, 22),
       utc(2025, 7, 13, 22)},
  };
  for (const Case& c : cases) {
    // The zone must be set before the call, since the markers are worked out in local time.
    Zone z(c.tz);
    auto [newer, older] = graph::boundary_markers(*graph::find_period(c.period), c.now);
    EXPECT_EQ(newer, c.newer) << c.tz << " " << c.period << " " << c.now;
    EXPECT_EQ(older, c.older) << c.tz << " " << c.period << " " << c.now;
  }
}

TEST(GraphPeriods, PeriodPartAndRefresh) {
  Zone z("UTC");
  // Noon on 1 January 2025, a Wednesday: the day, the month and the year all begin at the same
  // midnight, so d0 serves as the newer marker of all three, while the week began on Monday, 30
  // December.
  const std::time_t now = utc(2025, 1, 1, 12);
  struct Case {
    const char* graph;
    const char* unscaled;
    std::optional<long long> larger;
    const char* ini;
    Args want;
    long refresh;
  };
  const std::string d0 = std::to_string(utc(2025, 1, 1)), d1 = std::to_string(utc(2024, 12, 31));
  const std::string w0 = std::to_string(utc(2024, 12, 30)), w1 = std::to_string(utc(2024, 12, 23));
  const std::string m1 = std::to_string(utc(2024, 12, 1)), y1 = std::to_string(utc(2024, 1, 1));
  // If the record's unscaled letters include the period's own, the larger maximum is set as a
  // fixed upper limit with -u and -r; a missing maximum still gives -u, with an empty word. Only
  // the daily graph has its own time axis. Its refresh is the polling interval in minutes times
  // 60, with 300 seconds where the setting is negative or no number; the weekly one stays at 1800
  // even with an interval of 1.
  const Case cases[] = {
      {"daily", "", 5, "",
       {"-s", "now-33h", "VRULE:" + d0 + "#ff0000", "VRULE:" + d1 + "#ff0000", "-x",
        "HOUR:1:HOUR:6:HOUR:2:0:%H"},
       300},
      {"DAY", "dwmy", 100, "[:system:]\npolling_interval=1\n",
       {"-s", "now-33h", "VRULE:" + d0 + "#ff0000", "VRULE:" + d1 + "#ff0000", "-u", "100", "-r",
        "-x", "HOUR:1:HOUR:6:HOUR:2:0:%H"},
       60},
      {"d", "", 5, "[:system:]\npolling_interval=-3\n",
       {"-s", "now-33h", "VRULE:" + d0 + "#ff0000", "VRULE:" + d1 + "#ff0000", "-x",
        "HOUR:1:HOUR:6:HOUR:2:0:%H"},
       300},
      {"d", "", 5, "[:system:]\npolling_interval=soon\n",
       {"-s", "now-33h", "VRULE:" + d0 + "#ff0000", "VRULE:" + d1 + "#ff0000", "-x",
        "HOUR:1:HOUR:6:HOUR:2:0:%H"},
       300},
      {"week", "dwmy", 250, "[:system:]\npolling_interval=1\n",
       {"-s", "now-8d", "VRULE:" + w0 + "#ff0000", "VRULE:" + w1 + "#ff0000", "-u", "250", "-r"},
       1800},
      {"m", "D", 100, "",
       {"-s", "now-36d", "VRULE:" + d0 + "#ff0000", "VRULE:" + m1 + "#ff0000"}, 7200},
      {"yearly", "y", std::nullopt, "",
       {"-s", "now-396d", "VRULE:" + d0 + "#ff0000", "VRULE:" + y1 + "#ff0000", "-u", "", "-r"},
       86400},
  };
  for (const Case& c : cases) {
    PageRecord rec;
    rec.unscaled = c.unscaled;
    ViewerSettings s = settings(c.ini);
    Args a;
    ASSERT_TRUE(graph::add_period_part(c.graph, rec, c.larger, s, now, a)) << c.graph;
    EXPECT_EQ(a, c.want) << c.graph;
    EXPECT_EQ(graph::period_refresh(*graph::find_period(c.graph), s), c.refresh) << c.graph;
  }
  Args a;
  // An unknown word is reported by the return value and adds nothing, so the caller's list stays
  // as it was.
  EXPECT_FALSE(graph::add_period_part("hourly", PageRecord{}, 5, settings(), now, a));
  EXPECT_TRUE(a.empty());
}

TEST(GraphPlan, WholeListOfAPage) {
  Zone z("UTC");
  const std::time_t now = utc(2025, 1, 1, 12);
  const std::string d0 = std::to_string(utc(2025, 1, 1)), d1 = std::to_string(utc(2024, 12, 31));
  ViewerSettings s = settings();
  graph::Plan p = graph::plan_for_record("H", "", "load", "daily", host_record("load"), s, now);
  // The parts come in a fixed order: common options, data elements, then the period. This page has
  // no limit line, so nothing stands between the last two.
  Args want = {"-a", "GIF", "-w", "388", "-h", "96", "-c", "FONT#000000", "-c", "MGRID#000000",
               "-c", "FRAME#000000", "-c", "BACK#f5f5f5", "-c", "ARROW#ff0220", "-z", "-t",
               "Server load averages", "-v", "load averages", "-b", "1000",
               "DEF:in=/srv/tq/stats/H/load.rrd:ds0:AVERAGE",
               "DEF:out=/srv/tq/stats/H/load.rrd:ds1:AVERAGE",
               "AREA:in#00cc00:5 minute load average", "LINE1:out#0000ff:1 minute load average",
               "-s", "now-33h", "VRULE:" + d0 + "#ff0000", "VRULE:" + d1 + "#ff0000", "-x",
               "HOUR:1:HOUR:6:HOUR:2:0:%H"};
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.args, want);
  EXPECT_EQ(p.refresh, 300);

  // A database page: the service directory, limit lines between elements and period.
  p = graph::plan_for_record("H", "S", "apw", "w", db_page_parameters("apw"), s, now);
  ASSERT_EQ(p.error, "");
  // The last nine words are the series line, the limit line, -s with its value, the two markers
  // and -u 100 -r. A word added to the period part would shift all the checks below.
  Args tail(p.args.end() - 9, p.args.end());
  EXPECT_EQ(tail[0], "LINE2:out#0000ff:%db writes performed by APW");
  EXPECT_EQ(tail[1], "HRULE:100#077c77");
  EXPECT_EQ(tail[2], "-s");
  EXPECT_EQ(Args(tail.end() - 3, tail.end()), (Args{"-u", "100", "-r"}));
  EXPECT_NE(std::find(p.args.begin(), p.args.end(), "DEF:out=/srv/tq/stats/H/S/apw.rrd:ds1:AVERAGE"),
            p.args.end());
  EXPECT_EQ(p.refresh, 1800);

  // The database record of a page is found by its name; the table keeps its maxima.
  graph::plan_for_record("H", "S", "biwait", "d", db_page_parameters("biwait"), s, now);
  // Planning fills in and scales the maxima of its own copy. If it wrote to the table, the next
  // request for the page would start from values that are already multiplied.
  EXPECT_EQ(db_page_parameters("biwait")->maxbytes1, std::nullopt);
}

TEST(GraphPlan, ErrorsComeBeforeThePeriod) {
  ViewerSettings s = settings();
  const struct {
    const char* page;
    std::optional<PageRecord> rec;
    const char* graph;
    const char* error;
  } cases[] = {
      {"x", record("noi,noo"), "hourly", "Both INPUT and OUTPUT graphs are disabled"},
      {"load", host_record("load"), "hourly", "Invalid graph type specified (hourly)"},
      {"load", host_record("load"), "days", "Invalid graph type specified (days)"},
      {"cpu", host_record("cpu"), "daily", nullptr},
  };
  for (const auto& c : cases) {
    graph::Plan p = graph::plan_for_record("H", "", c.page, c.graph, c.rec, s, 0);
    EXPECT_EQ(p.error, c.error ? c.error : "") << c.page << " " << c.graph;
    if (c.error) {
      // A failed plan gives up the options gathered so far, so half a list can never be drawn.
      EXPECT_TRUE(p.args.empty());
    }
  }
  PageRecord odd = record("");
  // The flag sends the page to the combined elements, which are chosen by page name and have none
  // for this one.
  odd.multi_rrd = true;
  EXPECT_EQ(graph::plan_for_record("H", "", "odd", "d", odd, s, 0).error,
            "No multi-RRD support for page 'odd' provided");
}

TEST(GraphPlan, EmptyRecordForAnUnknownPage) {
  ViewerSettings s = settings();
  // A service of "0" counts as none, so the path has no service directory. The missing record is
  // treated as an empty one: no title and no legends, but both series are drawn.
  graph::Plan p = graph::plan_for_record("H", "0", "if_gone", "weekly", std::nullopt, s, 0);
  ASSERT_EQ(p.error, "");
  ASSERT_GT(p.args.size(), 19u);
  EXPECT_EQ(Args(p.args.begin() + 14, p.args.begin() + 19),
            (Args{"-c", "ARROW#ff0220", "-z", "-b", "1000"}));
  EXPECT_EQ(Args(p.args.begin() + 19, p.args.begin() + 23),
            (Args{"DEF:in=/srv/tq/stats/H/if_gone.rrd:ds0:AVERAGE",
                  "DEF:out=/srv/tq/stats/H/if_gone.rrd:ds1:AVERAGE", "LINE2:in#00cc00",
                  "LINE2:out#0000ff"}));
}

// The request as the viewer serves it: refusals before any list is built.
class GraphRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // h1 has an interface, a file system and a service, h2 has none of them, so a name can be
    // valid for one host and refused for the other.
    v_.ini = config("[:system:]\nstatdir=/st\n[h1]\nostype=linux\nifs=eth0\nfss=/var\n[h1:2500]\n[h2]\n");
    // Hosts and services are also listed by hand and must agree with the ini above, as nothing
    // here derives them from it.
    v_.hosts = {"h1", "h2"};
    v_.db = {{"h1", {"2500"}}};
    v_.settings = compute_settings(v_.ini, "/home");
  }
  graph::Plan plan(const std::string& query) {
    return graph::plan_request(make_request(parse_query_string(query)), v_, 0);
  }
  Viewer v_;
};

TEST_F(GraphRequest, Refusals) {
  // Repeated parameters and a NUL byte are refused as a whole, then host, service and page are
  // looked up among the known names, so a path such as ../h2/load matches nothing and never
  // becomes a file name. Service 2500 belongs to h1 only. Database pages need a service and host
  // pages must not have one. The last row passes all of this and fails at the period word.
  const std::pair<const char*, const char*> cases[] = {
      {"host=h9&page=load&graph=d", "Unknown host"},
      {"host=..&page=load&graph=d", "Unknown host"},
      {"host=h1%2F..&page=load&graph=d", "Unknown host"},
      {"host=h1&host=h1&page=load&graph=d", "Invalid request"},
      {"host=h1&page=load%00x&graph=d", "Invalid request"},
      {"host=h1&page=load&graph=d&graph=d", "Invalid request"},
      {"host=h1&service=2501&page=dbsize&graph=d", "Unknown database service"},
      {"host=h2&service=2500&page=dbsize&graph=d", "Unknown database service"},
      {"host=h1&page=nothing&graph=d", "No graph for this page"},
      {"host=h1&page=_ps&graph=d", "No graph for this page"},
      {"host=h1&service=2500&page=_dbinfo&graph=d", "No graph for this page"},
      {"host=h1&page=dbsize&graph=d", "No graph for this page"},
      {"host=h1&service=2500&page=load&graph=d", "No graph for this page"},
      {"host=h1&page=..%2Fh2%2Fload&graph=d", "No graph for this page"},
      {"host=h1&page=if_eth0%3A1&graph=d", "No graph for this page"},
      {"host=h1&page=load&graph=days", "Invalid graph type specified (days)"},
  };
  for (const auto& [q, error] : cases) EXPECT_EQ(plan(q).error, error) << q;
}

TEST_F(GraphRequest, ServedPages) {
  // service=0 is served like a request without a service. The file system /var is the page fs%var,
  // sent as fs%25var, and its file keeps the percent sign. Pages such as cpu and recs read several
  // files, so only their first DEF is looked for.
  const std::pair<const char*, const char*> cases[] = {
      {"host=h1&page=load&graph=d", "DEF:in=/st/h1/load.rrd:ds0:AVERAGE"},
      {"host=h1&service=0&page=load&graph=d", "DEF:in=/st/h1/load.rrd:ds0:AVERAGE"},
      {"host=h1&page=fs%25var&graph=d", "DEF:in=/st/h1/fs%var.rrd:ds0:AVERAGE"},
      {"host=h1&page=if_eth0&graph=d", "DEF:in=/st/h1/if_eth0.rrd:ds0:AVERAGE"},
      {"host=h1&service=2500&page=dbsize&graph=d", "DEF:in=/st/h1/2500/dbsize.rrd:ds0:AVERAGE"},
      {"host=h1&page=cpu&graph=d", "DEF:wio0=/st/h1/cpuwio.rrd:ds0:AVERAGE"},
      {"host=h1&service=2500&page=recs&graph=d", "DEF:recr=/st/h1/2500/recr.rrd:ds0:AVERAGE"},
  };
  for (const auto& [q, def] : cases) {
    graph::Plan p = plan(q);
    EXPECT_EQ(p.error, "") << q;
    EXPECT_NE(std::find(p.args.begin(), p.args.end(), def), p.args.end()) << q;
  }
}

TEST(GraphErrorImage, ArgumentsAndCleaning) {
  ViewerSettings s = settings("[:graph:]\ncolorError=aa0000\n");
  // Frame, back, arrow and the line at 0 share the background colour, so only the text remains
  // visible; colorError changes the font alone. The \c at the end centres the message.
  Args want = {"-a", "GIF", "-c", "FONT#aa0000", "-c", "FRAME#f5f5f5", "-c", "BACK#f5f5f5",
               "-c", "ARROW#f5f5f5", "-t", "ERROR MESSAGE", "-v", "ERROR", "-x", "none", "-y",
               "none", "-w", "388", "-h", "96", "HRULE:0#f5f5f5",
               "COMMENT:Invalid graph type specified (hourly)\\c"};
  EXPECT_EQ(graph::error_args("Invalid graph type specified (hourly)", s), want);

  const std::string hundred(100, 'x');
  // Control characters are dropped and the text is cut at 100 characters, not bytes, so a two-byte
  // letter in last place stays whole. The colon is escaped after the cut: 99 letters and a colon
  // become 101 characters. A backslash at the end goes, as it would run into the \c that follows
  // the message.
  const std::pair<std::string, std::string> cases[] = {
      {"a:b", "a\\:b"},
      {std::string("a\nb\rc\0d\x7f", 8), "abcd"},
      {hundred + "tail", hundred},
      {"ends in a backslash\\", "ends in a backslash"},
      {std::string(99, 'x') + "\xc3\xa9\xc3\xa9", std::string(99, 'x') + "\xc3\xa9"},
      {std::string(99, 'x') + ":", std::string(99, 'x') + "\\:"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(graph::clean_message(in), want) << in;
}

TEST(GraphLibrrdArgs, OptionsMappedForLibrrd17) {
  // -U has no counterpart, so the unit moves into the label: in brackets behind it, left out if
  // the label already shows it or the unit is empty, or as the label itself when there is none. A
  // -b of 0 or nothing becomes 1000. An empty -u goes together with its -r, which means nothing
  // without a limit. The frame colour is repeated for the axis, so that an axis meant to be hidden
  // stays hidden.
  const std::pair<Args, Args> cases[] = {
      {{"-a", "GIF", "-z", "-w", "388"}, {"-a", "PNG", "-w", "388"}},
      {{"-v", "memory", "-U", "", "-b", "1024"}, {"-v", "memory", "-b", "1024"}},
      {{"-v", "CPU, %", "-U", "%"}, {"-v", "CPU, %"}},
      {{"-v", "PROGRESS writers", "-U", "%", "-b", "1000"},
       {"-v", "PROGRESS writers (%)", "-b", "1000"}},
      {{"-t", "T", "-U", "blk/s"}, {"-t", "T", "-v", "blk/s"}},
      {{"-b", "0", "-b", "", "-b", "1000"}, {"-b", "1000", "-b", "1000", "-b", "1000"}},
      {{"-u", "", "-r", "-x", "X"}, {"-x", "X"}},
      {{"-u", "100", "-r"}, {"-u", "100", "-r"}},
      {{"-c", "FRAME#f5f5f5", "-c", "BACK#f5f5f5"},
       {"-c", "FRAME#f5f5f5", "-c", "AXIS#f5f5f5", "-c", "BACK#f5f5f5"}},
      {{"DEF:in=/a\\:b.rrd:ds0:AVERAGE"}, {"DEF:in=/a\\:b.rrd:ds0:AVERAGE"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(graph::librrd_args(in), want);
}

}  // namespace
}  // namespace tq::show
