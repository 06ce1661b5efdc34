// The graph section of a statistic page in both layouts: exact texts from
// given legends and cells, the square layout's geometry, and sections read
// from real files.
#include <gtest/gtest.h>

#include <regex>

#include "rrd_fixture.h"
#include "show/graphs/layout.h"
#include "show/graphs/legends.h"
#include "show/out.h"

namespace tq::show {
namespace {

using layout::Section;

// Parses settings held in a string. value() throws when the text yields no configuration, so a
// broken fixture stops the test instead of running it on defaults.
Config config(const std::string& text) { return parse_config_text(text, "t.ini").config.value(); }

// Builds a section directly, without a request or the shared viewer. The default settings list
// /usr so that the page key fs%usr has a file system to refer to.
Section host_section(const std::string& page, const std::string& ini = "[alpha]\nfss=/usr\n") {
  Section s;
  s.host = "alpha";
  s.page = page;
  // A page without parameters gets an empty record instead of throwing, which lets a test fill in
  // the record itself.
  s.rec = host_page_parameters(read_host_settings(config(ini), "alpha"), page).value_or(PageRecord{});
  return s;
}

// The database counterpart of host_section: the parameters depend on the page alone, and the
// service is set so that it appears in the image address.
Section db_section(const std::string& page) {
  Section s;
  s.host = "alpha";
  s.service = "2500";
  s.page = page;
  s.rec = db_page_parameters(page).value_or(PageRecord{});
  return s;
}

// Splits at line feeds and keeps empty lines, which the layout checks count on. A final line feed
// adds no extra entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> r;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    r.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return r;
}

TEST(GraphSection, VerticalLayoutLineByLine) {
  Section s = host_section("load");
  // Each legend brings its own trailing line feeds and the third is empty, so the comparison shows
  // that the layout adds the same blank and line feed around a legend whatever it holds.
  std::array<Html, 4> legends = {Html("L0\n\n"), Html("L1\n\n"), Html(""), Html("L3\n\n")};
  const std::string text = layout::vertical_section(s, legends).str();
  // Only caption, period name and legend differ between the four blocks; the rules and breaks
  // between them are left to the expected text below, as the yearly block is followed by different
  // ones.
  auto block = [](const char* cap, const char* p, const char* legend) {
    return std::string("<p>\n <b>") + cap + "</b>\n <br>\n" +
           " <img align=\"top\" vspace=10 width=\"484\" height=\"168\"\n" +
           "  src=\"/trelvix?host=alpha&page=load&graph=" + p + "\" alt=\"[ load (alpha): " + p +
           " graph ]\">\n " + legend + "\n</p>\n";
  };
  const std::string want = "<hr>\n\n" + block("Daily Graph (5 Minute Average)", "daily", "L0\n\n") +
                           "\n<br>\n<hr>\n\n" +
                           block("Weekly Graph (30 Minute Average)", "weekly", "L1\n\n") +
                           "\n<br>\n<hr>\n\n" + block("Monthly Graph (2 Hour Average)", "monthly", "") +
                           "\n<br>\n<hr>\n\n" +
                           block("Yearly Graph (1 Day Average)", "yearly", "L3\n\n") + "<br>\n\n";
  EXPECT_EQ(text, want);
  // An empty legend leaves a line holding one blank; four rules, none after the yearly block.
  std::vector<std::string> l = lines(text);
  EXPECT_EQ(std::count(l.begin(), l.end(), " "), 1);
  EXPECT_EQ(std::count(l.begin(), l.end(), "<hr>"), 4);
}

TEST(GraphSection, ImageReferences) {
  struct Case {
    const char* name;
    Section s;
    const char* src;  // of the daily image
    const char* alt;
  };
  Section colon = host_section("if_eth0:1", "[alpha]\n");
  // One page name needs two kinds of escaping. In the address, % becomes %25, the quote %22 and <
  // becomes %3C; in the alt text the quote and < become entities while % stays as it is.
  Section hostile = host_section("fs%a\"b<c", "[alpha]\nfss=/a\"b<c\n");
  Section zero = host_section("load");
  const Case cases[] = {
      {"file system key", host_section("fs%usr"), "/trelvix?host=alpha&page=fs%25usr&graph=daily",
       "[ fs%usr (alpha): daily graph ]"},
      {"database page", db_section("dbsize"),
       "/trelvix?host=alpha&service=2500&page=dbsize&graph=daily",
       "[ dbsize (alpha): daily graph ]"},
      {"colon stays", colon, "/trelvix?host=alpha&page=if_eth0:1&graph=daily",
       "[ if_eth0:1 (alpha): daily graph ]"},
      {"markup in a mount point", hostile, "/trelvix?host=alpha&page=fs%25a%22b%3Cc&graph=daily",
       "[ fs%a&quot;b&lt;c (alpha): daily graph ]"},
  };
  for (const Case& c : cases) {
    // The arguments after the section are the period, 0 for daily up to 3 for yearly, and the
    // number of blanks before src on the second line. Searching for the attributes alone keeps
    // these cases independent of that indentation.
    std::string ref = layout::image_ref(c.s, 0, 2).str();
    EXPECT_NE(ref.find(std::string("src=\"") + c.src + "\""), std::string::npos) << c.name << ref;
    EXPECT_NE(ref.find(std::string("alt=\"") + c.alt + "\""), std::string::npos) << c.name << ref;
  }
}

TEST(GraphSection, SizesAndCaptionFromTheSettings) {
  Viewer v;
  // The polling interval shows up in the daily caption only: 10 replaces the usual 5 minutes,
  // while the weekly caption keeps its 30.
  v.ini = config("[:system:]\npolling_interval=10\n[:graph:]\nwidth=500\nheight=150\n[alpha]\n");
  v.settings = compute_settings(v.ini, "/h");
  // Goes through the request parser, unlike host_section. service=0 stands for no service, so it
  // must come out empty and leave no service parameter in the image address.
  Section s = layout::section_for(make_request(parse_query_string("host=alpha&page=load&service=0")),
                                  v, 1700000000);
  EXPECT_EQ(s.service, "");
  // The graphs' own width and end give the Average's window.
  EXPECT_EQ(s.graph_width, 500);
  EXPECT_EQ(s.now, 1700000000);
  EXPECT_EQ(s.rec.title, "server load averages");
  EXPECT_EQ(layout::caption(s, 0).str(), "<b>Daily Graph (10 Minute Average)</b>");
  EXPECT_EQ(layout::caption(s, 1).str(), "<b>Weekly Graph (30 Minute Average)</b>");
  // The image is larger than the configured graph: 500 by 150 becomes 596 by 222, that is 96 more
  // in width and 72 more in height. The section's graph_width stays at 500.
  EXPECT_EQ(layout::image_ref(s, 3, 4).str(),
            "<img align=\"top\" vspace=10 width=\"596\" height=\"222\"\n"
            "    src=\"/trelvix?host=alpha&page=load&graph=yearly\" alt=\"[ load (alpha): yearly "
            "graph ]\">");
}

TEST(SquareLayout, Geometry) {
  struct Case {
    long width;
    bool multi;
    long tablewidth;
    std::vector<long> tdwidth1;
    long tdendgap1;
    std::vector<long> tdwidth;
    long tdendgap;
  };
  // The table is two images plus a 20 pixel gap: 2 * 484 + 20 = 988. The cell widths are
  // percentages of the image width cut to whole pixels, such as 6% for the label: 245.76 gives 245
  // at width 4096. The end gap takes what remains: at 484 a two-value half is 5 + 29 + 5 + 116 + 5
  // + 116 = 276, leaving 208.
  const Case cases[] = {
      {484, true, 988, {29, 106, 106, 106}, 58, {29, 96, 96, 96, 101}, 41},
      {484, false, 988, {29, 106, 106, 106}, 58, {29, 116, 116}, 208},
      {596, true, 1212, {35, 131, 131, 131}, 77, {35, 119, 119, 119, 125}, 54},
      {596, false, 1212, {35, 131, 131, 131}, 77, {35, 143, 143}, 260},
      {4096, false, 8212, {245, 901, 901, 901}, 637, {245, 983, 983}, 1870},
  };
  // The one-way widths (tdwidth1) are the same whether multi is set or not; the flag changes only
  // the widths and end gap of the other tables.
  for (const Case& c : cases) {
    layout::SquareGeometry g = layout::square_geometry(c.width, c.multi);
    EXPECT_EQ(g.tablewidth, c.tablewidth) << c.width;
    EXPECT_EQ(g.tdwidth1, c.tdwidth1) << c.width;
    EXPECT_EQ(g.tdendgap1, c.tdendgap1) << c.width;
    EXPECT_EQ(g.tdwidth, c.tdwidth) << c.width << c.multi;
    EXPECT_EQ(g.tdendgap, c.tdendgap) << c.width << c.multi;
  }
}

// Numbered texts such as a0 and a1 show in the printed table which input cell landed where; the
// tag tells the periods apart.
std::vector<Html> cells(const std::string& tag, int n) {
  std::vector<Html> r;
  for (int i = 0; i < n; ++i) r.push_back(html_text(tag + std::to_string(i)));
  return r;
}

// The widths of the cells of a table row line range, left half only.
std::vector<long> widths(const std::vector<std::string>& row) {
  std::vector<long> r;
  // The pattern is tied to the line start and a two-blank indentation. A line that does not match
  // is dropped, so a misplaced cell shows up as a missing width in the comparison.
  const std::regex w("^  <td width=\"([0-9]+)\"");
  for (const auto& l : row) {
    std::smatch m;
    if (std::regex_search(l, m, w)) r.push_back(std::stol(m[1]));
  }
  return r;
}

TEST(SquareLayout, ValueTableVariants) {
  struct Case {
    const char* name;
    Section s;
    int ncells;
    int rows;
    std::vector<long> half;        // widths of one half-row at width 484
    std::vector<std::string> row;  // the upper table's first row, left half, as printed
  };
  // An unlisted page name with multi_rrd set reaches the mixed case: two values per row, yet laid
  // out with the widths meant for four.
  Section other = host_section("load");
  other.page = "odd";
  other.rec.multi_rrd = true;
  // Either noi or noo selects the one-way table. With both set there is no direction left to show,
  // so the row keeps its three labels but its value cells are empty.
  Section both = host_section("load");
  both.rec.options = "noi,noo";
  Section blank = host_section("load");
  // Options are matched between commas with blanks kept, so " noi" is not noi and the page stays
  // two-way with three rows.
  blank.rec.options = "gauge, noi";
  // The cells come row by row: Max, Average, Current. Four values need 12 cells, two need 6. A
  // one-way page also gets 6 but prints one of each pair, here a1, a3 and a5. With three values
  // the fourth column is still printed, empty, to hold the width.
  const Case cases[] = {
      {"cpu: four values", host_section("cpu"), 12, 3, {5, 29, 5, 96, 5, 96, 5, 96, 5, 101, 41},
       {"<td width=\"5\">", "<td width=\"29\"><small><b>Max</b></small>", "<td width=\"5\">",
        "<td width=\"96\"><small>a0</small>", "<td width=\"5\">",
        "<td width=\"96\"><small>a1</small>", "<td width=\"5\">",
        "<td width=\"96\"><small>a2</small>", "<td width=\"5\">",
        "<td width=\"101\"><small>a3</small>", "<td width=\"41\">"}},
      {"writers: three values, empty fourth", db_section("writers"), 9, 3,
       {5, 29, 5, 96, 5, 96, 5, 96, 5, 101, 41},
       {"<td width=\"5\">", "<td width=\"29\"><small><b>Max</b></small>", "<td width=\"5\">",
        "<td width=\"96\"><small>a0</small>", "<td width=\"5\">",
        "<td width=\"96\"><small>a1</small>", "<td width=\"5\">",
        "<td width=\"96\"><small>a2</small>", "<td width=\"5\">", "<td width=\"101\">",
        "<td width=\"41\">"}},
      {"load: two-way", host_section("load"), 6, 3, {5, 29, 5, 116, 5, 116, 208},
       {"<td width=\"5\">", "<td width=\"29\"><small><b>Max</b></small>", "<td width=\"5\">",
        "<td width=\"116\"><small>a0</small>", "<td width=\"5\">",
        "<td width=\"116\"><small>a1</small>", "<td width=\"208\">"}},
      {"users: one-way out", host_section("users"), 6, 1,
       {5, 29, 2, 106, 5, 29, 2, 106, 5, 29, 2, 106, 58},
       {"<td width=\"5\">", "<td width=\"29\"><small><b>Max</b>&nbsp;</small>", "<td width=\"2\">",
        "<td width=\"106\" align=\"left\"><small>a1</small>", "<td width=\"5\">",
        "<td width=\"29\"><small><b>Average</b>&nbsp;</small>", "<td width=\"2\">",
        "<td width=\"106\" align=\"left\"><small>a3</small>", "<td width=\"5\">",
        "<td width=\"29\"><small><b>Current</b>&nbsp;</small>", "<td width=\"2\">",
        "<td width=\"106\" align=\"left\"><small>a5</small>", "<td width=\"58\">"}},
      {"noi and noo: one-way, nothing in it", both, 0, 1,
       {5, 29, 2, 106, 5, 29, 2, 106, 5, 29, 2, 106, 58},
       {"<td width=\"5\">", "<td width=\"29\"><small><b>Max</b>&nbsp;</small>", "<td width=\"2\">",
        "<td width=\"106\" align=\"left\"><small></small>", "<td width=\"5\">",
        "<td width=\"29\"><small><b>Average</b>&nbsp;</small>", "<td width=\"2\">",
        "<td width=\"106\" align=\"left\"><small></small>", "<td width=\"5\">",
        "<td width=\"29\"><small><b>Current</b>&nbsp;</small>", "<td width=\"2\">",
        "<td width=\"106\" align=\"left\"><small></small>", "<td width=\"58\">"}},
      {"a blank before noi: two-way", blank, 6, 3, {5, 29, 5, 116, 5, 116, 208}, {}},
      {"other combined page: two-way with the five-entry widths", other, 0, 3,
       {5, 29, 5, 96, 5, 96, 41},
       {"<td width=\"5\">", "<td width=\"29\"><small><b>Max</b></small>", "<td width=\"5\">",
        "<td width=\"96\"><small></small>", "<td width=\"5\">", "<td width=\"96\"><small></small>",
        "<td width=\"41\">"}},
  };
  for (const Case& c : cases) {
    // One set of cells per period in the order daily, weekly, monthly, yearly; a and b meet in the
    // upper table, c and d in the lower.
    std::array<std::vector<Html>, 4> cl = {cells("a", c.ncells), cells("b", c.ncells),
                                           cells("c", c.ncells), cells("d", c.ncells)};
    std::vector<std::string> l = lines(layout::square_section(c.s, cl).str());
    // Upper value table: after the first graph row's "</table>" and empty line.
    auto first_end = std::find(l.begin(), l.end(), "</table>");
    ASSERT_NE(first_end, l.end()) << c.name;
    // From here the offsets are fixed: up[0] is the table tag, up[1] the row tag, and the cells
    // start at up[2], one per line.
    auto up = first_end + 2;
    EXPECT_EQ(*up, "<table border=0 cellpadding=0 cellspacing=0 width=\"988\">") << c.name;
    // A one-way upper row is right aligned and its lower counterpart left aligned. Together with
    // the two graph rows that makes 3 left-aligned rows in the section, against 2 + 3 + 3 = 8 for
    // two-way tables.
    const bool one_way = c.rows == 1;
    EXPECT_EQ(up[1], one_way ? " <tr align=\"right\">" : " <tr align=\"left\">") << c.name;
    const std::size_t half = c.half.size();
    // A full row is the left half, the 20 pixel gap and the right half. For cpu a half has 11
    // cells, so the row takes 11 + 1 + 11 = 23 lines.
    std::vector<std::string> row(up + 2, up + 2 + static_cast<long>(2 * half + 1));
    std::vector<long> want = c.half;
    want.push_back(20);
    want.insert(want.end(), c.half.begin(), c.half.end());
    EXPECT_EQ(widths(row), want) << c.name;
    long sum = 0;
    for (long x : c.half) sum += x;
    // A half must be exactly as wide as the image above it or the columns drift apart. The mixed
    // case is exempt: it has two value cells but the end gap of four, and adds up to 277.
    if (std::string(c.name).rfind("other", 0) != 0) {
      EXPECT_EQ(sum, 484) << c.name;
    }
    // A case with no expected row skips this loop and relies on the widths and row count alone.
    for (std::size_t i = 0; i < c.row.size(); ++i) EXPECT_EQ(row[i], "  " + c.row[i]) << c.name;
    EXPECT_EQ(up[2 + static_cast<long>(2 * half + 1)], " </tr>") << c.name;
    // Right half: the weekly cells.
    if (c.ncells > 0 && !c.row.empty()) {
      // Past the left half and the gap, index 3 is the first value, after the leading cell, the
      // label and another spacer. For cpu that is row[15], which must hold a weekly cell.
      EXPECT_NE(row[half + 1 + 3].find("<small>b"), std::string::npos) << c.name << row[half + 4];
    }
    // Rows of the upper table, and the lower one-way table's left alignment.
    EXPECT_EQ(std::count(l.begin(), l.end(), " <tr align=\"left\">"),
              2 + (one_way ? 1 : 6)) << c.name;
    const std::string text = layout::square_section(c.s, cl).str();
    // Both strings can come only from the lower table: the upper one puts &nbsp; after its labels
    // and an align attribute on its value cells.
    if (one_way) {
      EXPECT_NE(text.find("<small><b>Max</b></small>"), std::string::npos) << c.name;
      EXPECT_NE(text.find("<td width=\"106\"><small>"), std::string::npos) << c.name;
    }
  }
}

TEST(SquareLayout, FrameLineByLine) {
  Section s = host_section("load");
  // Without any cells the value tables are still printed, so the frame around them can be checked
  // alone; their contents are covered by the variants test.
  std::array<std::vector<Html>, 4> none;
  const std::string text = layout::square_section(s, none).str();
  auto row = [](const char* lc, const char* lp, const char* rc, const char* rp) {
    // The src line is indented by four blanks here, against two in the vertical layout, because
    // the image sits one level deeper inside a table cell.
    auto cell = [](const char* cap, const char* p) {
      return std::string("  <td width=\"484\" align=\"left\">\n   <b>") + cap + "</b>\n   <br>\n" +
             "   <img align=\"top\" vspace=10 width=\"484\" height=\"168\"\n" +
             "    src=\"/trelvix?host=alpha&page=load&graph=" + p + "\" alt=\"[ load (alpha): " + p +
             " graph ]\">\n";
    };
    return "<table border=0 cellpadding=0 cellspacing=0 width=\"988\">\n <tr align=\"left\">\n" +
           cell(lc, lp) + "  <td width=\"20\">\n" + cell(rc, rp) + " </tr>\n</table>\n\n";
  };
  std::string upper = row("Daily Graph (5 Minute Average)", "daily",
                          "Weekly Graph (30 Minute Average)", "weekly");
  std::string lower = row("Monthly Graph (2 Hour Average)", "monthly",
                          "Yearly Graph (1 Day Average)", "yearly");
  // rfind with position 0 tests for a prefix, so nothing may come before the first rule, and the
  // upper value table must follow its graphs directly.
  ASSERT_EQ(text.rfind("<hr>\n<br>\n\n" + upper + "<table border=0", 0), 0u) << text;
  // Ties the end of the upper value table to the rule and the lower graphs in one search, so extra
  // output between them fails.
  auto sep = text.find("</table>\n\n<br>\n<hr>\n<br>\n\n" + lower);
  EXPECT_NE(sep, std::string::npos) << text;
  // The tail is 16 characters long; a change to the expected text needs the same change to this
  // count.
  EXPECT_EQ(text.substr(text.size() - 16), "</table>\n\n<br>\n\n");
}

// Sections read from files: values from the readers, no figure where
// nothing can be read, and no image left out. The graphs end now: the
// files hold the last 40 steps.
class LayoutFromFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into its argument, so the template has to be a modifiable
    // array and not a string literal.
    char tmpl[] = "/tmp/tqshow-layout-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The builders take only a request and read the settings from this shared viewer, so it must
    // be filled before section() is called.
    Viewer& v = viewer();
    v.ini = config("[alpha]\nostype=linux\n[alpha:2500]\n");
    v.settings = compute_settings(v.ini, dir_);
    using testing::constant;
    // Rounding down puts the start on a step boundary. Starting 41 steps back leaves room for 40
    // values that all lie in the past, close enough to now for the shorter windows.
    const long t0 = std::time(nullptr) / testing::kStep * testing::kStep - 41 * testing::kStep;
    // Constant series make the maximum, the average and the current value equal, so the expected
    // figures do not depend on how a reader groups the rows.
    testing::make_rrd(dir_ + "/stats/alpha/load.rrd", true, constant(40, 1.5, 0.25), t0);
    for (const char* f : {"cpusys", "cpuusr", "cpuwio"})
      testing::make_rrd(dir_ + "/stats/alpha/" + f + ".rrd", true, constant(40, 12, 40), t0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string section(const std::string& query, bool square) {
    Request r = make_request(parse_query_string(query));
    // The builders append to the shared output. Taking it first discards what an earlier call
    // left, so the second take returns this section alone.
    out().take();
    square ? build_square_graphs(r) : build_vertical_graphs(r);
    return out().take();
  }
  std::string dir_;
  testing::SettingsGuard guard_;
};

TEST_F(LayoutFromFiles, ValuesOfEachPeriod) {
  const PageRecord load = host_page_parameters(read_host_settings(viewer().ini, "alpha"), "load").value();
  const std::string v = section("host=alpha&page=load", false);
  for (const char* p : {"daily", "weekly", "monthly", "yearly"})
    EXPECT_NE(v.find(std::string("&graph=") + p), std::string::npos) << p;
  // The three shorter windows hold the constant values; the file holds less
  // than one day, so the yearly window has no known row and shows no figure.
  std::vector<std::string> blocks;
  // Cuts the page into its graph blocks, each ending just before its closing tag, so that a legend
  // is compared with the period it belongs to and not merely found somewhere on the page.
  for (std::size_t at = v.find("<p>\n"); at != std::string::npos;) {
    std::size_t end = v.find("</p>\n", at);
    blocks.push_back(v.substr(at, end - at));
    at = v.find("<p>\n", end);
  }
  ASSERT_EQ(blocks.size(), 4u) << v;
  const Html values = legend(load, {1.5, 0.25, 1.5, 0.25, 1.5, 0.25});
  // Six empty values, which the legend must treat differently from zeros: a period without data
  // has no figure to print.
  const Html none = legend(load, ValueList(6));
  for (std::size_t p = 0; p < 4; ++p) {
    const std::string& want = (p < 3 ? values : none).str();
    // The legend has to be the last thing in its block, after one blank and before one line feed,
    // as in the line-by-line test of the vertical layout.
    EXPECT_TRUE(blocks[p].ends_with(" " + want + "\n")) << p << blocks[p];
  }

  const std::string sq = section("host=alpha&page=load", true);
  // The first and last cells are the Max of one series and the Current of the other, so finding
  // both covers the two ends of the value list.
  std::vector<Html> c = legendVal(load, {1.5, 0.25, 1.5, 0.25, 1.5, 0.25});
  EXPECT_NE(sq.find("<small>" + c[0].str() + "</small>"), std::string::npos) << sq;
  EXPECT_NE(sq.find("<small>" + c[5].str() + "</small>"), std::string::npos) << sq;

  // The combined cpu page reads its three files; total = sys + usr + wio.
  const std::string cpu = section("host=alpha&page=cpu", false);
  // Three groups of four: Max, Average, Current. The fourth figure is 12 + 12 + 12 = 36 for
  // Average and Current, but 40 for Max, the second value written to each file.
  const Html want = combined_legend("cpu", {12, 12, 12, 40, 12, 12, 12, 36, 12, 12, 12, 36});
  EXPECT_NE(cpu.find(want.str()), std::string::npos) << cpu;
}

// The fixture creates no file for io or recs. Both layouts must still print the images and fill
// the legends as if each value were unknown, rather than fail.
TEST_F(LayoutFromFiles, UnreadableFilesShowNoFigures) {
  const PageRecord io = host_page_parameters(read_host_settings(viewer().ini, "alpha"), "io").value();
  const std::string v = section("host=alpha&page=io", false);
  Html zeros = legend(io, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt});
  EXPECT_NE(v.find(zeros.str()), std::string::npos);
  EXPECT_EQ(std::count(v.begin(), v.end(), '<') > 0, true);
  EXPECT_NE(v.find("&graph=yearly"), std::string::npos);
  const std::string db = section("host=alpha&service=2500&page=recs", true);
  // All twelve values are unknown, so checking that the first cell's text occurs is enough to show
  // that the combined reader got through missing files.
  EXPECT_NE(db.find(combined_legend_cells("recs", ValueList(12)).front().str()), std::string::npos)
      << db;
  EXPECT_NE(db.find("src=\"/trelvix?host=alpha&service=2500&page=recs&graph=monthly\""),
            std::string::npos);
}

}  // namespace
}  // namespace tq::show
