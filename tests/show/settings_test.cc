/*
 * Feeds small configuration texts through parse_config_text and compute_settings and compares the
 * resulting ViewerSettings with fixed values. Tables of cases cover defaults, limits, inheritance
 * from the [:default:] section and values that are not numbers. Two helpers that take plain text,
 * parse_admin and bar_spec_fields, are also called directly.
 */
#include <gtest/gtest.h>

#include "common/config/config.h"
#include "show/viewer.h"

namespace tq::show {
namespace {

ViewerSettings settings(const std::string& text) {
  ReadResult r = parse_config_text(text, "t.ini");
  EXPECT_TRUE(r.config.has_value()) << text;
  // A text that fails to parse is reported above and then replaced by an empty Config, so the
  // optional is not read while empty. The fixed home directory is what the default statistics path
  // is built from.
  return compute_settings(r.config ? *r.config : Config(), "/home/tq");
}

TEST(ViewerSettings, Defaults) {
  ViewerSettings s = settings("[h]\n");
  EXPECT_EQ(s.gwidth, 388);
  // The outer sizes follow from the inner ones: 388 + 96 = 484 here and 96 + 72 = 168 for the
  // height. The Sizes test checks the same sums for other values.
  EXPECT_EQ(s.width, 484);
  EXPECT_EQ(s.gheight, 96);
  EXPECT_EQ(s.height, 168);
  EXPECT_EQ(s.bwidth, 202);
  EXPECT_EQ(s.bheight, 9);
  EXPECT_EQ(s.orientation, "vertical");
  EXPECT_EQ(s.polling_interval, "5");
  // The polling interval is kept as text and counts minutes; this period is the same time in
  // seconds, 5 * 60 = 300.
  EXPECT_EQ(s.page_refresh2, 300);
  EXPECT_EQ(s.page_refresh, 30);
  EXPECT_EQ(s.page_charset, "iso-8859-1");
  EXPECT_EQ(s.tqstats, "/home/tq/stats");
  EXPECT_FALSE(s.unix_info);
  EXPECT_EQ(s.to_whom, "");
  EXPECT_EQ(s.to_where, "");
  EXPECT_EQ(s.background_file, "bg.jpg");
  EXPECT_EQ(s.color.at("gError"), "ff0220");
  EXPECT_EQ(s.color.at("bDBhits"), "ff0000:ffc0c0:90:ffff00:8fffff:95:0000ff:8fffff");
  EXPECT_EQ(s.color.size(), 30u);
  EXPECT_TRUE(s.ygrid.empty());
}

TEST(ViewerSettings, Sizes) {
  struct Case {
    const char* ini;
    long gwidth, gheight, bwidth, bheight;
  };
  // Graph sizes below the defaults come out as the defaults, so 300 by 50 gives 388 by 96. For
  // bars, a width of 0 or a word gives 202 but a positive 50 gives 102, and a height of 3 gives 9
  // while 4 is kept. A number with a unit, such as 150px, counts by its leading digits. A width in
  // [:default:] reaches both graph and bar, even when their own sections exist but are empty.
  const Case cases[] = {
      {"[:graph:]\nwidth=300\nheight=50\n", 388, 96, 202, 9},
      {"[:graph:]\nwidth=500\nheight=200\n", 500, 200, 202, 9},
      {"[:graph:]\nwidth=0\nheight=word\n", 388, 96, 202, 9},
      {"[:bar:]\nwidth=0\nheight=0\n", 388, 96, 202, 9},
      {"[:bar:]\nwidth=50\nheight=3\n", 388, 96, 102, 9},
      {"[:bar:]\nwidth=word\nheight=word\n", 388, 96, 202, 9},
      {"[:bar:]\nwidth=150px\nheight=4px\n", 388, 96, 150, 4},
      {"[:bar:]\nwidth=150\nheight=4\n", 388, 96, 150, 4},
      {"[:bar:]\nheight=12\n", 388, 96, 202, 12},
      {"[:default:]\nwidth=600\n", 600, 96, 600, 9},
      {"[:default:]\nwidth=600\n[:graph:]\n[:bar:]\n", 600, 96, 600, 9},
  };
  for (const auto& c : cases) {
    ViewerSettings s = settings(c.ini);
    EXPECT_EQ(s.gwidth, c.gwidth) << c.ini;
    EXPECT_EQ(s.width, c.gwidth + 96) << c.ini;
    EXPECT_EQ(s.gheight, c.gheight) << c.ini;
    EXPECT_EQ(s.height, c.gheight + 72) << c.ini;
    EXPECT_EQ(s.bwidth, c.bwidth) << c.ini;
    EXPECT_EQ(s.bheight, c.bheight) << c.ini;
  }
}

TEST(ViewerSettings, SwitchesAndPeriods) {
  struct Case {
    const char* ini;
    bool unix_info;
    const char* polling;
    long refresh2;
    long refresh;
    const char* layout;
  };
  // Switch words ignore case and surrounding blanks; "00" still counts as on. A polling interval
  // of 0 gives way to calling_interval, so 10 minutes become 600 seconds. "2m" keeps its text
  // while its leading 2 gives 120, and "-3" keeps its text but falls back to 300. The layout must
  // match exactly: a capital or a trailing blank leaves it vertical.
  const Case cases[] = {
      {"[:system:]\nUNIX_info=yes\n", true, "5", 300, 30, "vertical"},
      {"[:system:]\nUNIX_info=00\n", true, "5", 300, 30, "vertical"},
      {"[:system:]\nUNIX_info= OFF \n", false, "5", 300, 30, "vertical"},
      {"[:system:]\nUNIX_info=Disabled\n", false, "5", 300, 30, "vertical"},
      {"[:system:]\nUNIX_info=-\n", false, "5", 300, 30, "vertical"},
      {"[:system:]\nUNIX_info=\n", false, "5", 300, 30, "vertical"},
      {"[:system:]\npolling_interval=0\ncalling_interval=10\n", false, "10", 600, 30, "vertical"},
      {"[:system:]\npolling_interval=2\n", false, "2", 120, 30, "vertical"},
      {"[:system:]\npolling_interval=often\n", false, "5", 300, 30, "vertical"},
      {"[:system:]\npolling_interval=2m\n", false, "2m", 120, 30, "vertical"},
      {"[:system:]\npolling_interval=-3\nrefresh=-5\n", false, "-3", 300, 300, "vertical"},
      {"[:system:]\nrefresh=0\n", false, "5", 300, 30, "vertical"},
      {"[:system:]\nrefresh=45\n", false, "5", 300, 45, "vertical"},
      {"[:system:]\nrefresh=soon\n", false, "5", 300, 30, "vertical"},
      {"[:system:]\nrefresh=45s\n", false, "5", 300, 45, "vertical"},
      {"[:graph:]\nlayout=square\n", false, "5", 300, 30, "square"},
      {"[:graph:]\nlayout=Square\n", false, "5", 300, 30, "vertical"},
      {"[:graph:]\nlayout=square \n", false, "5", 300, 30, "vertical"},
  };
  for (const auto& c : cases) {
    ViewerSettings s = settings(c.ini);
    EXPECT_EQ(s.unix_info, c.unix_info) << c.ini;
    EXPECT_EQ(s.polling_interval, c.polling) << c.ini;
    EXPECT_EQ(s.page_refresh2, c.refresh2) << c.ini;
    EXPECT_EQ(s.page_refresh, c.refresh) << c.ini;
    EXPECT_EQ(s.orientation, c.layout) << c.ini;
  }
}

TEST(ViewerSettings, OtherKeys) {
  ViewerSettings s = settings(
      "[:system:]\nstatdir=data\ncharset=utf-8\nbackground=paper.png\n"
      "[:graph:]\nygrid=  --y-grid 10:2  \ncolorError=123456\n");
  // A relative statdir is taken as written and not joined to the home directory.
  EXPECT_EQ(s.tqstats, "data");
  EXPECT_EQ(s.page_charset, "utf-8");
  EXPECT_EQ(s.background_file, "paper.png");
  // The option text is split at blanks into separate arguments, and the outer blanks leave no
  // empty ones.
  EXPECT_EQ(s.ygrid, (std::vector<std::string>{"--y-grid", "10:2"}));
  // The key colorError lands under the name gError, replacing the default ff0220.
  EXPECT_EQ(s.color.at("gError"), "123456");
}

TEST(ViewerSettings, ReportTimeLimit) {
  // Zero, negative, non-numeric, infinite and huge values fall back to 120 seconds. Fractions are
  // kept, and 86400, a whole day, is still accepted.
  const std::pair<const char*, double> cases[] = {
      {"", 120},           {"report_timeout=1\n", 1},  {"report_timeout=2.5\n", 2.5},
      {"report_timeout=0\n", 120}, {"report_timeout=-4\n", 120},
      {"report_timeout=soon\n", 120}, {"report_timeout=1e30\n", 120},
      {"report_timeout=inf\n", 120},  {"report_timeout=86400\n", 86400},
  };
  for (const auto& [keys, want] : cases)
    EXPECT_EQ(settings(std::string("[:system:]\n") + keys).report_timeout, want) << keys;
}

TEST(ViewerSettings, Administrator) {
  struct Case {
    const char* item;
    const char* name;
    const char* address;
  };
  // The address is taken from the last pair of angle brackets, and the name is what stands before
  // it, trailing blank included. Text after the pair is dropped. Without brackets, or with an
  // empty pair, both parts are empty, even if a name was given.
  const Case cases[] = {
      {"Jane Roe <jane@example.org>", "Jane Roe ", "jane@example.org"},
      {"<ops@example.org>", "", "ops@example.org"},
      {"ops@example.org", "", ""},
      {"a <b> c <d@e> tail", "a <b> c ", "d@e"},
      {"x<>", "", ""},
      {"<>", "", ""},
  };
  for (const auto& c : cases) {
    auto [n, a] = parse_admin(c.item);
    EXPECT_EQ(n, c.name) << c.item;
    EXPECT_EQ(a, c.address) << c.item;
  }
  // The administrator comes from the To line of the multi-line MAIL value, with the quotes round
  // the name kept. A MAIL value without a To line leaves the address empty, as the last check
  // shows.
  ViewerSettings s =
      settings("[:default:]\nMAIL=<<END\nFrom=x\nTo= \"Ops\" <ops@example.org>\nEND\n");
  EXPECT_EQ(s.to_whom, "\"Ops\" ");
  EXPECT_EQ(s.to_where, "ops@example.org");
  EXPECT_EQ(settings("[:default:]\nMAIL=From=x\n").to_where, "");
}

TEST(ViewerSettings, BarSpecFields) {
  using V = std::vector<std::string>;
  EXPECT_EQ(bar_spec_fields("0000ff:8fffff:90:ffff00:8fffff:95:ff0000:ffc0c0"),
            (V{"0000ff", "8fffff", "90", "ffff00", "8fffff", "95", "ff0000", "ffc0c0"}));
  // The result has eight fields: an empty one in the middle and missing ones at the end are filled
  // from the defaults.
  EXPECT_EQ(bar_spec_fields("aaaaaa::70"),
            (V{"aaaaaa", "8fffff", "70", "ffff00", "8fffff", "95", "ff0000", "ffc0c0"}));
  // Comma and blank each separate, so ", " after the a encloses an empty field. That field takes
  // the default 8fffff and b moves to third place.
  EXPECT_EQ(bar_spec_fields("a, b,c"),
            (V{"a", "8fffff", "b", "c", "8fffff", "95", "ff0000", "ffc0c0"}));
  // A 0 in the third or sixth place counts as unset and becomes 90 or 95. The ninth and tenth
  // fields are dropped.
  EXPECT_EQ(bar_spec_fields("1:2:0:4:5:0:7:8:9:10"),
            (V{"1", "2", "90", "4", "5", "95", "7", "8"}));
}

}  // namespace
}  // namespace tq::show
