/*
 * Runs the built tqbar program as a CGI request and checks the GIF it answers with. The helper bar
 * turns a query string into the image's size, first three colours and raw bytes, and sets ok only
 * after the exit status, headers and signature have passed. Sizes and colours are compared
 * directly; filled lengths are judged by comparing whole images, so no pixel data is decoded. The
 * last test fetches an image through a running server and expects the same bytes as a direct run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "browser.h"
#include "graph_fixture.h"

namespace tq::show::testing {
namespace {

struct Gif {
  bool ok = false;
  int width = 0, height = 0;
  std::string palette;  // "rrggbb rrggbb rrggbb": background, bar, border
  std::string bytes;
};

Gif bar(const std::string& query) {
  CgiResult r = run_program(std::string(TQ_BUILD_DIR) + "/tools/tqbar", {},
                            {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}});
  Gif g;
  auto [head, body] = split_response(r.out);
  if (r.status != 0 || head.find("Content-Type: image/gif\n") != 0) return g;
  if (head.find("Content-Length: " + std::to_string(body.size()) + "\n") == std::string::npos)
    return g;
  // The colour table starts after 13 bytes of signature and screen descriptor, and three colours
  // take 9 more. The last byte read below is therefore number 21, counted from 0.
  if (body.size() < 22 || body.compare(0, 3, "GIF") != 0) return g;
  // Through a reference of its own: clang before 16 captures no structured binding.
  auto u = [&b = body](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  std::tie(g.width, g.height) = gif_size(body);
  char buf[8];
  for (int c = 0; c < 3; ++c) {
    // u gives unsigned values, so a byte such as 0xff prints as ff and is not sign-extended.
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", u(13 + 3 * c), u(14 + 3 * c), u(15 + 3 * c));
    g.palette += (c ? " " : "") + std::string(buf);
  }
  g.bytes = body;
  g.ok = true;
  return g;
}

TEST(Tqbar, AnswersEveryQueryWithABoundedBar) {
  struct Case {
    const char* query;
    int width, height;
    const char* palette;
  };
  // Width is held within 1 to 2000 and height within 1 to 200. A width that is no number falls
  // back to 202, and of a repeated key the last value counts, so 50 then 60 gives 60.
  const Case cases[] = {
      {"width=202&height=9&val=91&refresh=300&border=000000&fg=0000ff&bg=8fffff", 202, 9,
       "8fffff 0000ff 000000"},
      {"", 202, 9, "8fffff 0000ff 000000"},
      {"width=1000000000&height=1000000000&val=99999999999999999999", 2000, 200,
       "8fffff 0000ff 000000"},
      {"width=0&height=-5&val=-3", 1, 1, "8fffff 0000ff 000000"},
      {"width=abc&height=9x&val=1e9&refresh=forever", 202, 9, "8fffff 0000ff 000000"},
      // Colours with or without "#", encoded or not; anything else: default.
      {"fg=%23ff0000&bg=#00FF00&border=123abc", 202, 9, "00ff00 ff0000 123abc"},
      {"fg=red&bg=%2300ff0&border=1234567", 202, 9, "8fffff 0000ff 000000"},
      {"fg=<script>&bg=%00%0a&&&=&width", 202, 9, "8fffff 0000ff 000000"},
      {"width=50&width=60&height=4", 60, 4, "8fffff 0000ff 000000"},
  };
  for (const auto& c : cases) {
    Gif g = bar(c.query);
    ASSERT_TRUE(g.ok) << c.query;
    EXPECT_EQ(g.width, c.width) << c.query;
    EXPECT_EQ(g.height, c.height) << c.query;
    EXPECT_EQ(g.palette, c.palette) << c.query;
  }
}

TEST(Tqbar, FilledLengthIsClampedToTheWidth) {
  const std::string full = bar("width=40&height=6&val=40").bytes;
  const std::string empty = bar("width=40&height=6&val=0").bytes;
  const std::string half = bar("width=40&height=6&val=20").bytes;
  EXPECT_NE(full, empty);
  EXPECT_NE(half, full);
  EXPECT_NE(half, empty);
  EXPECT_EQ(bar("width=40&height=6&val=4000").bytes, full);
  EXPECT_EQ(bar("width=40&height=6&val=-7").bytes, empty);
  EXPECT_EQ(bar("val=20&width=40&height=6").bytes, half);  // any key order
}

// A bar asked wider than it is drawn keeps its filled share.
TEST(Tqbar, FilledLengthScalesWithACutWidth) {
  // A width above 2000 is cut and val shrinks in proportion: 1500 of 3000 becomes 1000 of 2000.
  const std::string drawn_half = bar("width=2000&height=6&val=1000").bytes;
  EXPECT_EQ(bar("width=3000&height=6&val=1500").bytes, drawn_half);
  EXPECT_EQ(bar("val=500000000&width=1000000000&height=6").bytes, drawn_half);
  EXPECT_EQ(bar("width=99999999999999&height=6&val=99999999999999").bytes,
            bar("width=2000&height=6&val=2000").bytes);
  // 1 of 4000 scales to 0.5 of 2000, and must still draw the same bar as 1.
  EXPECT_EQ(bar("width=4000&height=6&val=1").bytes, bar("width=2000&height=6&val=1").bytes);
}

TEST(Tqbar, ServedBesideTheViewer) {
  // An installed home: the server maps /tqbar to <home>/bin/tqbar.
  TestHome home("[:system:]\n");
  std::filesystem::copy_file(std::string(TQ_BUILD_DIR) + "/tools/tqbar", home.dir() + "/bin/tqbar");
  CgiResult r;
  {
    // The inner scope ends the server object before the checks; r is declared outside so that the
    // answer outlives it.
    ViewerServer server(home.dir());
    ASSERT_TRUE(server.started()) << server.start_result().out << server.start_result().err;
    r = run_program("/usr/bin/curl",
                    {"-s", "-i", "--max-time", "20", "--noproxy", "*",
                     server.base() +
                         "/tqbar?width=30&height=7&val=12&refresh=300&border=000000"
                         "&fg=%23ff0000&bg=8fffff"},
                    {});
  }
  EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out.substr(0, 200);
  EXPECT_NE(r.out.find("Content-Type: image/gif\r\n"), std::string::npos);
  const std::size_t gif = r.out.find("\r\n\r\nGIF8");
  // The test must stop here on npos, since adding 4 to it would wrap round to a small offset.
  ASSERT_NE(gif, std::string::npos);
  // The 4 skips the two line ends before the image. The direct query omits border and bg because
  // their defaults equal the colours sent through the server.
  EXPECT_EQ(r.out.substr(gif + 4), bar("width=30&height=7&val=12&fg=ff0000").bytes);
}

}  // namespace
}  // namespace tq::show::testing
