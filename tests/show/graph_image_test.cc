// Graph images as the web server gets them from the built program: real
// drawings from fixture files, decoded back, and the error image.
#include <gd.h>
#include <gdfonts.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <regex>

#include "cgi_helpers.h"
#include "font_cache.h"
#include "graph_fixture.h"
#include "show/graphs/graph.h"
#include "show/graphs/graph_draw.h"
#include "tests/support/machine.h"
#include "zone_fixture.h"

namespace tq::show {
namespace {

namespace fs = std::filesystem;
using testing::CgiResult;
using testing::gif_size;
using testing::fill_rrd;
using testing::OwnFonts;
using testing::split_response;
using testing::TestHome;
using testing::utc;

std::string header(const std::string& head, const std::string& name) {
  std::smatch m;
  std::regex re("(^|\n)" + name + ": ([^\n]*)\n");
  return std::regex_search(head, m, re) ? m[2].str() : "";
}

std::time_t http_time(const std::string& s) {
  struct tm t {};
  if (!strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t)) return -1;
  return timegm(&t);
}

class GraphImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TestHome("");
    home_->write("trelvix.ini", "[:system:]\nflagdir=" + home_->flags() +
                                    "\n[h1]\nostype=linux\n[h1:2500]\n[h2]\n");
    const long now = std::time(nullptr);
    const std::string st = home_->dir() + "/stats/h1/";
    for (const char* f : {"load", "cpuwio", "cpusys", "cpuusr"})
      ASSERT_TRUE(fill_rrd(st + f + ".rrd", now, 3 * 86400)) << f;
    ASSERT_TRUE(fill_rrd(st + "users.rrd", now, 3 * 86400, 5, true));
    for (const char* f : {"dbsize", "dbself", "dbremc", "dbusers", "apw", "biw", "aiw"})
      ASSERT_TRUE(fill_rrd(st + "2500/" + f + ".rrd", now, 86400)) << f;
    for (const char* f : {"recr", "recc", "recu", "recd", "indexc", "indexf", "indexd"})
      ASSERT_TRUE(fill_rrd(st + "2500/" + f + ".rrd", now, 86400, 20, true)) << f;
  }
  static void TearDownTestSuite() { delete home_; }
  static TestHome* home_;
};
TestHome* GraphImage::home_ = nullptr;

// Width and height of a drawn graph around a 388 by 96 canvas.
void expect_graph_size(const std::string& body, const std::string& what) {
  auto [w, h] = gif_size(body);
  EXPECT_GE(w, 388 + 40) << what;
  EXPECT_LE(w, 388 + 160) << what;
  EXPECT_GE(h, 96 + 40) << what;
  EXPECT_LE(h, 96 + 140) << what;
}

TEST_F(GraphImage, DrawnForEveryPeriodAndKind) {
  const std::pair<const char*, long> cases[] = {
      {"host=h1&page=load&graph=daily", 300},
      {"host=h1&page=load&graph=weekly", 1800},
      {"host=h1&page=load&graph=Month", 7200},
      {"host=h1&page=load&graph=y", 86400},
      {"host=h1&page=users&graph=d", 300},
      {"host=h1&page=cpu&graph=w", 1800},
      {"host=h1&service=2500&page=dbsize&graph=d", 300},
      {"host=h1&service=2500&page=dbconnects&graph=d", 300},
      {"host=h1&service=2500&page=writers&graph=d", 300},
      {"host=h1&service=2500&page=recs&graph=d", 300},
      {"host=h1&service=2500&page=indexs&graph=d", 300},
  };
  for (const auto& [q, refresh] : cases) {
    CgiResult r = home_->get(q);
    EXPECT_EQ(r.status, 0) << q << r.err;
    EXPECT_EQ(r.err, "") << q;
    auto [head, body] = split_response(r.out);
    EXPECT_EQ(head.rfind("Content-Type: image/gif\nRefresh: " + std::to_string(refresh) +
                             "\nPragma: no-cache\nCache-Control: no-cache\nDate: ",
                         0),
              0u)
        << q << head;
    std::time_t date = http_time(header(head, "Date")), expires = http_time(header(head, "Expires"));
    EXPECT_EQ(expires - date, refresh) << q;
    expect_graph_size(body, q);
  }
}

TEST_F(GraphImage, ErrorImageForEveryRefusal) {
  const char* cases[] = {
      "host=h1&page=load&graph=hourly",          // no such period
      "host=h9&page=load&graph=d",               // host not configured
      "host=h2&service=2500&page=dbsize&graph=d",  // service not of this host
      "host=h1&page=_ps&graph=d",                // live report
      "host=h1&page=nothing&graph=d",            // not in the registry
      "host=h1&page=..%2Fh1%2Fload&graph=d",     // a path, not a key
      "host=h1&page=load%00&graph=d",            // NUL
      "host=h1&page=load&page=load&graph=d",     // repeated
      "host=h1&page=load&graph=%0A%1B",          // control characters
      "host=h1&page=load&graph=a%3Ab%5C%5Cc%5C",  // echoed: colon, backslashes
      "host=h1&page=load&graph=%25s%25n%25%25",   // echoed: printf marks
  };
  CgiResult first = home_->get(cases[0]);
  auto [w0, h0] = gif_size(split_response(first.out).second);
  EXPECT_GT(w0, 0);
  for (const char* q : cases) {
    CgiResult r = home_->get(q);
    EXPECT_EQ(r.status, 0) << q;
    EXPECT_EQ(r.err, "") << q;
    auto [head, body] = split_response(r.out);
    EXPECT_EQ(header(head, "Content-Type"), "image/gif") << q;
    EXPECT_EQ(header(head, "Refresh"), "3600") << q;
    EXPECT_EQ(gif_size(body), std::make_pair(w0, h0)) << q;
  }
}

// The file is looked for only by librrd: its failure goes to the error log
// with a non-zero status, and the browser still gets a picture.
TEST_F(GraphImage, MissingFileGivesTheErrorImage) {
  for (const char* q : {"host=h2&page=load&graph=d", "host=h1&service=2500&page=dbio&graph=d",
                        "host=h2&page=cpu&graph=w"}) {
    CgiResult r = home_->get(q);
    EXPECT_NE(r.status, 0) << q;
    EXPECT_EQ(testing::undated(r.err).rfind("tqshow: ERROR: RRDs::graph() failed: ", 0), 0u) << q << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    auto [head, body] = split_response(r.out);
    EXPECT_EQ(header(head, "Refresh"), "3600") << q;
    EXPECT_GT(gif_size(body).first, 0) << q;
    // The library's text names server paths: never in the image.
    EXPECT_EQ(body.find(home_->dir()), std::string::npos);
  }
}

// fontconfig reads its cache; a missing or stale one would make every image
// scan the font directories first. The drawing gets a configuration whose
// cache directory the test made first, never the machine's.
TEST_F(GraphImage, FontsComeFromTheCache) {
  TQ_NEED(tqtest::cannot_trace());
  const OwnFonts fonts(home_->dir() + "/fonts", true);
  TQ_NEED(fonts.why_not());
  const std::string trace = home_->dir() + "/trace";
  std::map<std::string, std::string> env = {{"REQUEST_METHOD", "GET"},
                                            {"QUERY_STRING", "host=h1&page=load&graph=d"},
                                            {"SCRIPT_FILENAME", home_->program()},
                                            {"HOME", home_->dir()}};
  fonts.add_to(env);
  // The leak checker of a sanitizer build cannot run under ptrace.
  if (const char* asan = std::getenv("ASAN_OPTIONS"))
    env["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
  CgiResult r = testing::run_program(
      "/usr/bin/strace", {"-f", "-e", "trace=openat", "-o", trace, home_->program()}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(trace);
  std::set<std::string> fonts_opened;
  int caches = 0, others = 0;
  const std::regex font("openat\\([^\"]*\"([^\"]*\\.(ttf|otf|pcf|pfb)(\\.gz)?)\", [^)]*\\) = [0-9]");
  const std::regex cache("\"([^\"]*)/[^\"/]*\\.cache-[0-9]+\", [^)]*\\) = [0-9]");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, font)) fonts_opened.insert(m[1]);
    std::error_code ec;
    if (std::regex_search(line, m, cache))
      ++(fs::equivalent(m[1].str(), fonts.cache(), ec) ? caches : others);
  }
  EXPECT_GT(caches, 0) << "no cache read from " << fonts.cache();
  EXPECT_EQ(others, 0) << "a cache read from elsewhere";
  EXPECT_LE(fonts_opened.size(), 3u);
}

TEST(GraphImageSettings, SizeCapAndColonInTheStatisticsDirectory) {
  TestHome home("");
  const std::string st = home.dir() + "/st:a";
  home.write("trelvix.ini", "[:system:]\nflagdir=" + home.flags() + "\nstatdir=" + st +
                                "\n[:graph:]\nwidth=100000\nheight=500\n[h1]\n");
  ASSERT_TRUE(fill_rrd(st + "/h1/load.rrd", std::time(nullptr), 86400));
  CgiResult r = home.get("host=h1&page=load&graph=d");
  EXPECT_EQ(r.status, 0) << r.err;
  auto [w, h] = gif_size(split_response(r.out).second);
  EXPECT_GT(w, 4000);
  EXPECT_LE(w, 4000 + 160);
  EXPECT_GT(h, 500);
  EXPECT_LE(h, 500 + 140);
}

TEST(GraphDraw, InMemory) {
  ViewerSettings s = compute_settings(Config{}, "/nowhere");
  graph::Drawing ok = graph::draw_gif(graph::librrd_args(graph::error_args("a message", s)));
  EXPECT_TRUE(ok.ok()) << ok.error;
  EXPECT_EQ(ok.error, "");
  EXPECT_GT(gif_size(ok.gif).first, 388);

  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* error;  // part of librrd's text, or ours
  } failures[] = {
      {"missing file", {"-a", "PNG", "DEF:in=/nowhere/x.rrd:ds0:AVERAGE", "LINE2:in#00cc00"},
       "/nowhere/x.rrd"},
      {"refused option", {"-a", "GIF", "HRULE:1#000000"}, "GIF"},
      // librrd 1.7 draws nothing, and says nothing, without a graph element.
      {"no graph element", {"-a", "PNG", "COMMENT:text"}, "no image was drawn"},
  };
  for (const auto& f : failures) {
    graph::Drawing d = graph::draw_gif(f.args);
    EXPECT_FALSE(d.ok()) << f.name;
    EXPECT_NE(d.error.find(f.error), std::string::npos) << f.name << ": " << d.error;
  }
}

TEST(GraphDraw, LastResortImage) {
  ViewerSettings s = compute_settings(Config{}, "/nowhere");
  const std::string gif = graph::plain_error_gif("Graph could not be drawn", s);
  EXPECT_EQ(gif_size(gif), std::make_pair(484, 168));
  EXPECT_EQ(graph::png_to_gif("not a PNG"), "");
}

// The last-resort image as libgd drew and wrote it before tqshow wrote it
// itself: the bytes of every such image stay the same.
std::string libgd_error_gif(std::string message, long width, long height, unsigned bg,
                            unsigned fg) {
  gdImagePtr im = gdImageCreate(static_cast<int>(width), static_cast<int>(height));
  gdImageColorAllocate(im, (bg >> 16) & 255, (bg >> 8) & 255, bg & 255);
  const int colour = gdImageColorAllocate(im, (fg >> 16) & 255, (fg >> 8) & 255, fg & 255);
  gdFontPtr f = gdFontGetSmall();
  auto centred = [&](std::string text, int y) {
    const std::size_t fit = static_cast<std::size_t>(im->sx / f->w);
    if (text.size() > fit) text.resize(fit);
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    gdImageString(im, f, (im->sx - static_cast<int>(text.size()) * f->w) / 2, y,
                  reinterpret_cast<unsigned char*>(text.data()), colour);
  };
  centred("ERROR MESSAGE", 4);
  centred(message, im->sy - f->h - 6);
  int size = 0;
  void* data = gdImageGifPtr(im, &size);
  std::string gif(static_cast<const char*>(data), static_cast<std::size_t>(size));
  gdFree(data);
  gdImageDestroy(im);
  return gif;
}

TEST(GraphDraw, LastResortImageHasLibgdsBytes) {
  // Every printable character, so that the code table fills in many ways.
  std::string all;
  for (int c = 0x20; c < 0x7f; ++c) all += static_cast<char>(c);
  struct Case {
    const char* name;
    std::string message;
    long width, height;
    const char* bg;  // colour settings; "" keeps the default
    const char* fg;
  } cases[] = {
      {"defaults", "Graph could not be drawn", 484, 168, "", ""},
      {"start", "Trelvix could not start", 484, 168, "000000", "ffffff"},
      {"colours as read", "Graph could not be drawn", 484, 168, "0x1234", "zzzzzz"},
      {"controls, cut", std::string("a	bé ") + std::string(200, 'x'), 500, 170,
       "123456", "abcdef"},
      {"every character", all + all, 1096, 300, "", ""},
      // Big enough for the code table to fill and be cleared many times.
      {"largest", all + all + all, 4096, 4072, "", ""},
      {"largest, one colour", "", 4096, 4072, "ff0220", "ff0220"},
  };
  for (const Case& c : cases) {
    ViewerSettings s = compute_settings(Config{}, "/nowhere");
    s.width = c.width;
    s.height = c.height;
    if (*c.bg) s.color["gBG"] = c.bg;
    if (*c.fg) s.color["gError"] = c.fg;
    auto value = [](const std::string& v, unsigned dflt) {
      char* end = nullptr;
      unsigned long x = std::strtoul(v.c_str(), &end, 16);
      return v.size() == 6 && *end == '\0' ? static_cast<unsigned>(x) : dflt;
    };
    const std::string want =
        libgd_error_gif(c.message, c.width, c.height, value(s.colour("gBG"), 0xf5f5f5),
                        value(s.colour("gError"), 0xff0220));
    EXPECT_EQ(graph::plain_error_gif(c.message, s), want) << c.name;
  }
}

// Under a fixed clock and zone the image tqshow draws must equal the one
// rrdtool draws from the same list with the markers set where local
// midnight falls; the markers of one hour off must not.
TEST(GraphMarkers, LocalMidnightAcrossDaylightSavingChanges) {
  struct Case {
    const char* clock;  // local time in Europe/Berlin, the clock stopped there
    std::time_t now;
    const char* graph;
    std::time_t newer, older;
  };
  const Case cases[] = {
      // Early in the day and week, so that both markers fall inside the span.
      {"2025-03-31 06:00:00", utc(2025, 3, 31, 4), "daily", utc(2025, 3, 30, 22),
       utc(2025, 3, 29, 23)},
      {"2025-10-27 06:00:00", utc(2025, 10, 27, 5), "daily", utc(2025, 10, 26, 23),
       utc(2025, 10, 25, 22)},
      {"2025-03-31 06:00:00", utc(2025, 3, 31, 4), "weekly", utc(2025, 3, 30, 22),
       utc(2025, 3, 23, 23)},
  };
  for (const Case& c : cases) {
    TestHome home("");
    home.write("trelvix.ini", "[:system:]\nflagdir=" + home.flags() + "\n[h1]\nostype=linux\n");
    ASSERT_TRUE(fill_rrd(home.dir() + "/stats/h1/load.rrd", c.now, 9 * 86400));
    // Under a faked clock fontconfig takes a cache for stale and rewrites
    // it: these runs get one of their own.
    const OwnFonts fonts(home.dir() + "/fonts");
    const std::map<std::string, std::string> env = {
        {"FONTCONFIG_FILE", fonts.conf()},
        {"REQUEST_METHOD", "GET"},
        {"QUERY_STRING", std::string("host=h1&page=load&graph=") + c.graph},
        {"SCRIPT_FILENAME", home.program()},
        {"TZ", "Europe/Berlin"},
        {"PATH", "/usr/bin:/bin"}};
    CgiResult shown = testing::run_program("/usr/bin/faketime", {"-f", c.clock, home.program()}, env);
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::string gif = split_response(shown.out).second;

    auto oracle = [&](std::time_t newer, std::time_t older) {
      ViewerSettings s = compute_settings(Config{}, home.dir());
      auto rec = host_page_parameters(read_host_settings(Config{}, "h1"), "load");
      graph::Plan p = graph::plan_for_record("h1", "", "load", c.graph, rec, s, c.now);
      std::vector<std::string> args = {"graph", "-"};
      int vrules = 0;
      for (std::string w : graph::librrd_args(p.args)) {
        if (w.rfind("VRULE:", 0) == 0)
          w = "VRULE:" + std::to_string(vrules++ == 0 ? newer : older) + "#ff0000";
        args.push_back(w);
      }
      CgiResult r = testing::rrdtool_at(c.clock, args, env);
      EXPECT_EQ(r.status, 0) << r.err;
      return graph::png_to_gif(r.out);
    };
    const std::string want = oracle(c.newer, c.older);
    ASSERT_GT(gif_size(want).first, 0) << c.clock;
    EXPECT_TRUE(gif == want) << c.clock << " " << c.graph << ": " << gif.size() << " bytes against "
                             << want.size() << "; the viewer said: " << shown.err;
    EXPECT_FALSE(gif == oracle(c.newer, c.older + 3600)) << c.clock << " " << c.graph;
    EXPECT_FALSE(gif == oracle(c.newer - 3600, c.older)) << c.clock << " " << c.graph;
  }
}

}  // namespace
}  // namespace tq::show
