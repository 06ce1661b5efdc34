/*
 * Checks the HTML that the viewer puts under its graphs: a table, and separate cells for the
 * square layout, first for pages with an in and an out series, then for combined pages with three
 * or four columns. Each test builds a flat list of values, three rows (Max, Average, Current) one
 * after another, passes it to the legend functions and compares the markup with text written out
 * here. The tables and the cells are fed the same lists, so a position has to mean the same in
 * both. Colours come from the viewer's settings, which the fixture provides and the escaping test
 * changes.
 */
#include <gtest/gtest.h>

#include "settings_fixture.h"
#include "show/graphs/legends.h"
#include "show/viewer.h"

namespace tq::show {
namespace {

// Marks an unknown value in the lists below, so that a gap can stand among plain numbers; it is
// not the same as a measured 0.
constexpr std::nullopt_t U = std::nullopt;

class Legends : public testing::DefaultSettings {};

// Builds a page with fixed labels, so that a case differs only in options, unit and kilo. Leaving
// kilo out gives an empty optional, which is a different input from an explicit 0; the "kilo 0"
// case expects both to print the same figures.
PageRecord record(const std::string& options, const std::string& unit = "pkt/s",
                  std::optional<long long> kilo = {}) {
  PageRecord r;
  r.options = options;
  r.legendi = "Rx:";
  r.legendo = "Tx:";
  r.shortlegend = unit;
  r.kilo = kilo;
  return r;
}

// Order is Max in, Max out, Average in, Average out, Current in, Current out. With default options
// these print as 1.50k, 2.05k, 7.46, n/a, 0.00 and 42.1, so one list covers scaling, rounding, a
// gap and a true zero.
const ValueList kSix = {1500, 2048, 7.456, U, 0, 42.06};

// Turns the cells into plain strings so that gtest can compare them and print them on failure.
std::vector<std::string> strs(const std::vector<Html>& h) {
  std::vector<std::string> s;
  for (const auto& x : h) s.push_back(x.str());
  return s;
}

TEST_F(Legends, SingleFileTableShapes) {
  // With both series shown, each statistic has a row of its own, in and out side by side. The unit
  // follows the figure after &nbsp;, and n/a stands without a unit.
  const std::string both =
      " <table cellpadding=0 cellspacing=0>\n"
      "  <tr>\n"
      "   <td align=\"left\"><small><b>Max</b></small>\n"
      "   <td width=\"6\">\n"
      "   <td align=\"right\"><small><font color=\"00cc00\">Rx:</font></small>\n"
      "   <td align=\"right\"><small>&nbsp;1.50k&nbsp;pkt/s</small>\n"
      "   <td width=\"12\">\n"
      "   <td align=\"right\"><small><font color=\"0000ff\">Tx:</font></small>\n"
      "   <td align=\"right\"><small>&nbsp;2.05k&nbsp;pkt/s</small>\n"
      "  </tr>\n"
      "  <tr>\n"
      "   <td align=\"left\"><small><b>Average</b></small>\n"
      "   <td width=\"6\">\n"
      "   <td align=\"right\"><small><font color=\"00cc00\">Rx:</font></small>\n"
      "   <td align=\"right\"><small>&nbsp;7.46&nbsp;pkt/s</small>\n"
      "   <td width=\"12\">\n"
      "   <td align=\"right\"><small><font color=\"0000ff\">Tx:</font></small>\n"
      "   <td align=\"right\"><small>&nbsp;n/a</small>\n"
      "  </tr>\n"
      "  <tr>\n"
      "   <td align=\"left\"><small><b>Current</b></small>\n"
      "   <td width=\"6\">\n"
      "   <td align=\"right\"><small><font color=\"00cc00\">Rx:</font></small>\n"
      "   <td align=\"right\"><small>&nbsp;0.00&nbsp;pkt/s</small>\n"
      "   <td width=\"12\">\n"
      "   <td align=\"right\"><small><font color=\"0000ff\">Tx:</font></small>\n"
      "   <td align=\"right\"><small>&nbsp;42.1&nbsp;pkt/s</small>\n"
      "  </tr>\n"
      " </table>\n\n";
  // With one series shown, the three statistics share a single row. Here a plain space, not
  // &nbsp;, separates figure and unit, so the two layouts can't share their expected text.
  auto one = [](const char* colour, const char* label, const char* a, const char* b,
                const char* c) {
    std::string s = " <table cellpadding=0 cellspacing=0>\n  <tr>\n";
    const char* rows[] = {"Max", "Average", "Current"};
    const char* vals[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
      // The wide spacer stands between groups, so the first group has none before it.
      if (i) s += "   <td width=\"12\">\n";
      s += std::string("   <td align=\"left\"><small><b>") + rows[i] + "</b></small>\n";
      s += "   <td width=\"6\">\n";
      s += std::string("   <td align=\"right\"><small><font color=\"") + colour + "\">" + label +
           "</font></small>\n";
      // No figure, no unit.
      s += std::string("   <td align=\"right\"><small>&nbsp;") + vals[i] +
           (std::string(vals[i]) == "n/a" ? "" : " pkt/s") + "</small>\n";
    }
    return s + "  </tr>\n </table>\n\n";
  };
  struct Case {
    const char* options;
    std::string want;
  };
  // Empty options give the same table as "gauge". With both series hidden the table has no row at
  // all and ends in one newline instead of two. In "noi, noo" the second word carries a leading
  // blank and doesn't match, so only the in series is hidden.
  const Case cases[] = {
      {"gauge", both},
      {"", both},
      {"gauge,noo", one("00cc00", "Rx:", "1.50k", "7.46", "0.00")},
      {"noi,gauge", one("0000ff", "Tx:", "2.05k", "n/a", "42.1")},
      {"noi,noo", " <table cellpadding=0 cellspacing=0>\n </table>\n"},
      // Words are compared whole: a blank or capitals set nothing.
      {"noi, noo", one("0000ff", "Tx:", "2.05k", "n/a", "42.1")},
      {"NOI,Noo", both},
  };
  for (const auto& c : cases) EXPECT_EQ(legend(record(c.options), kSix).str(), c.want) << c.options;
}

TEST_F(Legends, SingleFileValues) {
  // The formatted figures by position, as the square layout's cells show them.
  struct Case {
    const char* name;
    PageRecord rec;
    ValueList values;
    // Listed in the order of the values and without units; "n/a" also tells the check below to
    // expect no unit.
    std::vector<const char*> want;  // six figures
  };
  // Worked figures: with kilo 1024, 1500 / 1024 gives 1.46 and the suffix becomes a capital K. As
  // a time, 90061 s is 86400 + 3600 + 60 + 1, hence 1d01:01:01, and 59.9 loses its fraction rather
  // than rounding up to a minute. Per minute with whole numbers, 0.05 * 60 gives 3, which holds
  // only if the rate is multiplied before it is made whole.
  const Case cases[] = {
      // An Unknown value (no known entry in its window) is no figure; a
      // measured 0 is one.
      {"plain", record("gauge"), kSix, {"1.50k", "2.05k", "7.46", "n/a", "0.00", "42.1"}},
      {"integer", record("integer"), kSix, {"1.50k", "2.05k", "7", "n/a", "0", "42"}},
      {"kilo 1024", record("", "B", 1024), kSix, {"1.46K", "2.00K", "7.46", "n/a", "0.00", "42.1"}},
      {"kilo 0", record("", "B", 0), kSix, {"1.50k", "2.05k", "7.46", "n/a", "0.00", "42.1"}},
      {"time", record("time"), {90061, 3661, 59.9, U, 0, 1000000},
       {"1d01:01:01", "01:01:01", "00:00:59", "n/a", "00:00:00", "11d13:46:40"}},
      {"time wins over integer", record("integer,time"), {86399, 0, 0, 0, 0, 0},
       {"23:59:59", "00:00:00", "00:00:00", "00:00:00", "00:00:00", "00:00:00"}},
      // Unknown out values take the in value; a measured 0 stays.
      {"single value", record("single_value"), {5, U, 6, 0, U, U},
       {"5.00", "5.00", "6.00", "0.00", "n/a", "n/a"}},
      {"unknown without single value", record("gauge"), {5, U, 6, U, 7, U},
       {"5.00", "n/a", "6.00", "n/a", "7.00", "n/a"}},
      {"all unknown", record("single_value"), ValueList(6),
       {"n/a", "n/a", "n/a", "n/a", "n/a", "n/a"}},
      // The figures the graph draws: the stored rate per second times 60
      // (per minute) or 3600 (per hour); per minute wins where both stand.
      {"per minute", record("perminute,thicki,thicko"), {11, 0.5, 11, U, 0.2, 2},
       {"660", "30.0", "660", "n/a", "12.0", "120"}},
      {"per minute, one series", record("perminute,thicko,single_value"), {11, U, 1, U, U, U},
       {"660", "660", "60.0", "60.0", "n/a", "n/a"}},
      {"per hour", record("perhour"), {1, 0.25, 0, 0, 0, 0},
       {"3.60k", "900", "0.00", "0.00", "0.00", "0.00"}},
      {"both", record("perhour,perminute"), {11, 11, 11, 11, 11, 11},
       {"660", "660", "660", "660", "660", "660"}},
      {"per minute, whole numbers", record("perminute,integer"), {0.05, 1, 0, 0, 0, 0},
       {"3", "60", "0", "0", "0", "0"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got = strs(legendVal(c.rec, c.values));
    // Stops the test here on a wrong count, because the loop below indexes six cells.
    ASSERT_EQ(got.size(), 6u) << c.name;
    for (std::size_t i = 0; i < 6; ++i) {
      // Even positions belong to the in series and odd ones to the out series.
      const std::string colour = i % 2 ? "0000ff" : "00cc00";
      const std::string label = i % 2 ? "Tx:" : "Rx:";
      const std::string unit =
          std::string(c.want[i]) == "n/a" ? std::string() : " " + c.rec.shortlegend;
      // The space before the unit belongs to the unit part, so it disappears together with the
      // unit when the figure is n/a.
      EXPECT_EQ(got[i], "<font color=\"" + colour + "\">" + label + "</font>&nbsp;" + c.want[i] +
                            unit)
          << c.name << " " << i;
    }
  }
}

// A hidden series leaves empty cells in place instead of shortening the list, so a position keeps
// its meaning whatever the options are.
TEST_F(Legends, SingleFileCellsOfHiddenSeriesAreEmpty) {
  struct Case {
    const char* options;
    std::vector<bool> shown;
  };
  const Case cases[] = {
      {"gauge", {1, 1, 1, 1, 1, 1}},
      {"noi", {0, 1, 0, 1, 0, 1}},
      {"noo", {1, 0, 1, 0, 1, 0}},
      {"noo,noi", {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<Html> got = legendVal(record(c.options), kSix);
    ASSERT_EQ(got.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(!got[i].empty(), c.shown[i]) << c.options << i;
  }
}

// Combines three options: the values arrive at the in positions, single_value copies them to the
// unknown out positions, and noi then hides the in side. Were the hiding to drop the values before
// the copy, the page would show n/a. time also wins over integer here.
TEST_F(Legends, UptimePageShowsItsOnlySeriesAsTheOutValue) {
  PageRecord up;
  up.options = "gauge,integer,time,noi,single_value";
  up.legendo = ":";
  // An empty unit still leaves the separating space, which is why the expected figures end in a
  // blank before </small>.
  up.shortlegend = "";
  // Only the in positions hold values: 3661 s is 01:01:01 and 59 s is 00:00:59.
  const ValueList v = {90061, U, 3661, U, 59, U};
  EXPECT_EQ(legend(up, v).str(),
            " <table cellpadding=0 cellspacing=0>\n  <tr>\n"
            "   <td align=\"left\"><small><b>Max</b></small>\n"
            "   <td width=\"6\">\n"
            "   <td align=\"right\"><small><font color=\"0000ff\">:</font></small>\n"
            "   <td align=\"right\"><small>&nbsp;1d01:01:01 </small>\n"
            "   <td width=\"12\">\n"
            "   <td align=\"left\"><small><b>Average</b></small>\n"
            "   <td width=\"6\">\n"
            "   <td align=\"right\"><small><font color=\"0000ff\">:</font></small>\n"
            "   <td align=\"right\"><small>&nbsp;01:01:01 </small>\n"
            "   <td width=\"12\">\n"
            "   <td align=\"left\"><small><b>Current</b></small>\n"
            "   <td width=\"6\">\n"
            "   <td align=\"right\"><small><font color=\"0000ff\">:</font></small>\n"
            "   <td align=\"right\"><small>&nbsp;00:00:59 </small>\n"
            "  </tr>\n </table>\n\n");
  // The same figures as cells: the hidden in positions stay as empty strings between them.
  EXPECT_EQ(strs(legendVal(up, v)),
            (std::vector<std::string>{"", "<font color=\"0000ff\">:</font>&nbsp;1d01:01:01 ", "",
                                      "<font color=\"0000ff\">:</font>&nbsp;01:01:01 ", "",
                                      "<font color=\"0000ff\">:</font>&nbsp;00:00:59 "}));
}

TEST_F(Legends, LabelsUnitsAndColoursAreEscaped) {
  // Holds a quote and angle brackets, which would end the attribute and open a new tag if written
  // out raw.
  viewer().settings.color["gValue1"] = "#00cc00\"><x";
  // Hiding the out series selects the one-row layout, so the unit is looked for after a plain
  // space below.
  PageRecord r = record("noo", "<u>");
  r.legendi = "a&b";
  const std::string t = legend(r, kSix).str();
  EXPECT_NE(t.find("<font color=\"#00cc00&quot;&gt;&lt;x\">a&amp;b</font>"), std::string::npos) << t;
  EXPECT_NE(t.find("&nbsp;1.50k &lt;u&gt;</small>"), std::string::npos) << t;
  // Searches the whole table, so an unescaped copy in another group would be noticed too.
  EXPECT_EQ(t.find("<x"), std::string::npos);
  // The third column of a combined page takes its colour from the same settings, under this key.
  viewer().settings.color["gValue3"] = "#ffaa00";
  // Twelve known zeros make three rows of four cpu columns; index 2 is wio in the Max row. The
  // figure is padded to four characters, hence the blank before 0.0.
  EXPECT_EQ(combined_legend_cells("cpu", ValueList(12, 0.0))[2].str(),
            "<font color=\"#ffaa00\">wio</font> &nbsp; 0.0&nbsp;%");
}

// --- Combined pages -----------------------------------------------------------

// No figure and no unit where nothing is known.
TEST_F(Legends, WritersTableWithNothingStored) {
  // Unlike the table of a single page, this one starts with a newline and carries a border
  // attribute.
  std::string want = "\n <table border=0 cellpadding=0 cellspacing=0>\n";
  for (const char* row : {"Max", "Average", "Current"}) {
    want += "  <tr>\n";
    want += std::string("   <td align=\"left\"><small><b>") + row + "</b></small>\n";
    want +=
        "   <td width=\"6\">\n"
        "   <td align=\"right\"><small><font color=\"00cc00\">APW</font></small>\n"
        "   <td align=\"right\"><small>&nbsp;n/a</small>\n"
        "   <td width=\"12\">\n"
        "   <td align=\"right\"><small><font color=\"0000ff\">BIW</font></small>\n"
        "   <td align=\"right\"><small>&nbsp;n/a</small>\n"
        "   <td width=\"12\">\n"
        "   <td align=\"right\"><small><font color=\"ffaa00\">AIW</font></small>\n"
        "   <td align=\"right\"><small>&nbsp;n/a</small>\n"
        "  </tr>\n";
  }
  want += " </table>\n\n";
  // Nine unset values are three rows of three columns; a list made with a size alone holds
  // unknowns, not zeros.
  EXPECT_EQ(combined_legend("writers", ValueList(9)).str(), want);
}

// Display columns of each page: label (colour key, or none for the bold
// total) and the position within a row that the column shows.
struct Col {
  const char* label;
  // Null selects the bold total label, which has no colour.
  const char* colour;
  // Counted from 0 in the order of the value list, which can differ from the display order: cpu
  // shows usr first but reads it from position 1.
  int pos;
};
struct PageCols {
  const char* page;
  std::vector<Col> cols;
  // Kept apart from the cell unit because recs and indexs print a unit in the table and none in
  // the cells.
  const char* table_unit;
  const char* cell_unit;
};
// The columns stand in display order, left to right; the test relies on this when it searches the
// table.
const PageCols kPages[] = {
    {"cpu",
     {{"usr", "0000ff", 1}, {"sys", "00cc00", 0}, {"wio", "ffaa00", 2}, {"total", nullptr, 3}},
     "&nbsp;%",
     "&nbsp;%"},
    {"dbconnects",
     {{"SELF", "0000ff", 0}, {"REMC", "00cc00", 1}, {"batch", "ffaa00", 2}, {"total", nullptr, 3}},
     "",
     ""},
    {"writers", {{"APW", "00cc00", 0}, {"BIW", "0000ff", 1}, {"AIW", "ffaa00", 2}}, "&nbsp;%",
     "&nbsp;%"},
    {"recs",
     {{"Created", "00cc00", 0}, {"Read", "0000ff", 1}, {"Updated", "ffaa00", 2},
      {"Deleted", "ff00ff", 3}},
     "&nbsp;rec/s",
     ""},
    {"indexs", {{"Created", "00cc00", 0}, {"Found", "0000ff", 1}, {"Deleted", "ff00ff", 2}},
     "&nbsp;idx/s",
     ""},
};

std::string label_html(const Col& c) {
  return c.colour ? std::string("<font color=\"") + c.colour + "\">" + c.label + "</font>"
                  : "<b>total</b>";
}

TEST_F(Legends, CombinedColumnsShowEachPositionOnceUnderItsLabel) {
  // Value i + 1 at position i, printed by each page's own format.
  auto fmt = [](const std::string& page, int v) {
    // Ample room: the largest number printed here is 12.
    char buf[32];
    // These pages print three significant digits, but the fixed formats here hold only for the
    // small numbers of this test: 10 becomes 10.00 and 11 becomes 11.0. The percentages use a
    // width of four, so 1 prints with a leading blank.
    if (page == "recs" || page == "indexs")
      std::snprintf(buf, sizeof buf, v < 11 ? "%.2f" : "%.1f", static_cast<double>(v));
    else if (page == "dbconnects")
      std::snprintf(buf, sizeof buf, "%d", v);
    else
      std::snprintf(buf, sizeof buf, "%4.1f", static_cast<double>(v));
    return std::string(buf);
  };
  for (const auto& p : kPages) {
    const int C = static_cast<int>(p.cols.size());
    // The column count sets the length of the value list, so a mismatch has to stop the test
    // before the list is built.
    ASSERT_EQ(combined_columns(p.page), C);
    ValueList v;
    // Each position gets a different number, so a swapped or repeated column shows up as a wrong
    // figure.
    for (int i = 0; i < 3 * C; ++i) v.push_back(i + 1);
    std::vector<std::string> cells = strs(combined_legend_cells(p.page, v));
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(3 * C)) << p.page;
    const std::string table = combined_legend(p.page, v).str();
    std::size_t at = 0;
    for (int row = 0; row < 3; ++row) {
      for (int k = 0; k < C; ++k) {
        const Col& c = p.cols[k];
        // Example: usr on cpu in the Average row is 1 * 4 + 1 + 1 = 6, expected as " 6.0".
        const std::string value = fmt(p.page, row * C + c.pos + 1);
        EXPECT_EQ(cells[row * C + k], label_html(c) + " &nbsp;" + value + p.cell_unit)
            << p.page << " cell " << row * C + k;
        // The table holds the same label and value, in display order.
        const std::string lines = "   <td align=\"right\"><small>" + label_html(c) +
                                  "</small>\n   <td align=\"right\"><small>&nbsp;" + value +
                                  p.table_unit + "</small>\n";
        // Searching from the end of the last match checks the order as well as the presence; a
        // column out of place isn't found.
        std::size_t f = table.find(lines, at);
        EXPECT_NE(f, std::string::npos) << p.page << " row " << row << " column " << k;
        // After a miss the position stays where it was, so the remaining columns are still checked
        // from a valid offset.
        if (f != std::string::npos) at = f + lines.size();
      }
    }
  }
  // A page name without combined columns gives an empty result from both functions, not a table
  // without rows.
  EXPECT_TRUE(combined_legend("memory", ValueList(6)).empty());
  EXPECT_TRUE(combined_legend_cells("memory", ValueList(6)).empty());
}

TEST_F(Legends, CombinedValueFormats) {
  struct Case {
    const char* page;
    double value;  // at position 0 (sys on cpu: the second cell)
    const char* cell;
  };
  // Covers the edges of each format: 99.96 rounds up to 100.0 and outgrows the padding; 2.5 gives
  // 2 and 3.5 gives 4, as ties go to the even number; on recs 1199 is still printed in full while
  // 1200 becomes 1.20k.
  const Case cases[] = {
      {"writers", 5, "<font color=\"00cc00\">APW</font> &nbsp; 5.0&nbsp;%"},
      {"writers", 12.34, "<font color=\"00cc00\">APW</font> &nbsp;12.3&nbsp;%"},
      {"writers", 100, "<font color=\"00cc00\">APW</font> &nbsp;100.0&nbsp;%"},
      {"writers", 99.96, "<font color=\"00cc00\">APW</font> &nbsp;100.0&nbsp;%"},
      {"dbconnects", 2.4, "<font color=\"0000ff\">SELF</font> &nbsp;2"},
      {"dbconnects", 2.5, "<font color=\"0000ff\">SELF</font> &nbsp;2"},
      {"dbconnects", 3.5, "<font color=\"0000ff\">SELF</font> &nbsp;4"},
      {"recs", 5, "<font color=\"00cc00\">Created</font> &nbsp;5.00"},
      {"recs", 50, "<font color=\"00cc00\">Created</font> &nbsp;50.0"},
      {"recs", 150, "<font color=\"00cc00\">Created</font> &nbsp;150"},
      {"recs", 1199, "<font color=\"00cc00\">Created</font> &nbsp;1199"},
      {"recs", 1200, "<font color=\"00cc00\">Created</font> &nbsp;1.20k"},
      {"recs", 1250, "<font color=\"00cc00\">Created</font> &nbsp;1.25k"},
      {"indexs", 15000, "<font color=\"00cc00\">Created</font> &nbsp;15.0k"},
      {"cpu", 7, "<font color=\"00cc00\">sys</font> &nbsp; 7.0&nbsp;%"},
  };
  for (const auto& c : cases) {
    // The full length for the page, with everything unknown except the first value set below.
    ValueList v(3 * static_cast<std::size_t>(combined_columns(c.page)));
    v[0] = c.value;
    std::vector<Html> cells = combined_legend_cells(c.page, v);
    // On cpu, position 0 is sys, which is displayed second; on the other pages used here it is the
    // first cell.
    EXPECT_EQ(cells[std::string(c.page) == "cpu" ? 1 : 0].str(), c.cell) << c.page << c.value;
  }
  // The same 1250 as in the cell case above, now in the table, where recs adds its unit.
  ValueList recs(12);
  recs[0] = 1250;
  EXPECT_NE(combined_legend("recs", recs).str().find(
                "   <td align=\"right\"><small>&nbsp;1.25k&nbsp;rec/s</small>\n"),
            std::string::npos);
}

// Only the first four cells are compared, which are the Max row. An unknown value gives n/a
// without padding or percent sign, and the total follows the same rule.
TEST_F(Legends, CpuMaxCellsWithNothingStored) {
  std::vector<std::string> cpu = strs(combined_legend_cells("cpu", ValueList(12)));
  EXPECT_EQ(std::vector<std::string>(cpu.begin(), cpu.begin() + 4),
            (std::vector<std::string>{"<font color=\"0000ff\">usr</font> &nbsp;n/a",
                                      "<font color=\"00cc00\">sys</font> &nbsp;n/a",
                                      "<font color=\"ffaa00\">wio</font> &nbsp;n/a",
                                      "<b>total</b> &nbsp;n/a"}));
}

}  // namespace
}  // namespace tq::show
