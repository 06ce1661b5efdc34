// An interface alias from a netstat -i listing to a drawn graph: the built
// gatherer samples it through the fake remote shell over several passes,
// the built viewer links it on the host index, serves its page and draws
// its graph.
#include <gtest/gtest.h>
#include <gd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cgi_helpers.h"
#include "graph_fixture.h"
#include "tests/common/rrdcheck.h"

namespace tq::show {
namespace {

namespace fs = std::filesystem;
using testing::CgiResult;
using testing::run_program;
using testing::split_response;
using testing::TestHome;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The listing with the counters of `name`'s line (fields rx and tx)
// multiplied by `factor`, so that successive passes see traffic.
std::string with_traffic(const std::string& listing, const std::string& name, int rx, int tx,
                         long factor) {
  std::istringstream in(listing);
  std::string out, line;
  while (std::getline(in, line)) {
    std::istringstream ws(line);
    std::vector<std::string> f;
    for (std::string w; ws >> w;) f.push_back(w);
    if (!f.empty() && f[0] == name) {
      f[rx] = std::to_string(std::stol(f[rx]) * factor);
      f[tx] = std::to_string(std::stol(f[tx]) * factor);
      line.clear();
      for (const auto& w : f) line += (line.empty() ? "" : " ") + w;
    }
    out += line + "\n";
  }
  return out;
}

// Pixels of a GIF near the colour rrggbb (the conversion to a palette may
// move a colour a little).
long colour_pixels(const std::string& gif, int rgb) {
  auto near = [](int a, int b) { return a - b < 24 && b - a < 24; };
  gdImagePtr im = gdImageCreateFromGifPtr(static_cast<int>(gif.size()),
                                          const_cast<char*>(gif.data()));
  if (!im) return -1;
  long n = 0;
  for (int y = 0; y < gdImageSY(im); ++y)
    for (int x = 0; x < gdImageSX(im); ++x) {
      int c = gdImageGetTrueColorPixel(im, x, y);
      if (near(gdTrueColorGetRed(c), rgb >> 16) && near(gdTrueColorGetGreen(c), (rgb >> 8) & 255) &&
          near(gdTrueColorGetBlue(c), rgb & 255))
        ++n;
    }
  gdImageDestroy(im);
  return n;
}

TEST(InterfaceAlias, FromListingToDrawnGraph) {
  if (::access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "no faketime";
  const struct {
    const char* os;
    const char* host;
    const char* key;  // the fake remote shell's key of "netstat -i"
    const char* listing;
    const char* alias;
    const char* absent;  // listed in ifs, not in the listing
    int rx, tx;
    const char* errors;  // the alias's error counts as stored
  } cases[] = {
      {"linux", "127.0.0.5", "bin_netstat_-i", "linux/netstat_nettools2.txt", "eth0:1", "eth9", 2, 6,
       "0 0"},
      {"solaris", "127.0.0.6", "usr_bin_netstat_-i", "solaris/netstat_i_alias.txt", "e1000g0:1",
       "hme9", 4, 6, "2 1"},
  };
  TestHome home("");
  const std::string fake = home.dir() + "/fake";
  fs::create_directories(fake);
  std::string ini = "[:system:]\nflagdir=" + home.flags() + "\n[:default:]\nremsh=" +
                    std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh\nENV=<<EOT\nPATH=/usr/bin:/bin\n" +
                    "FAKEREMSH_DIR=" + fake + "\nEOT\n";
  for (const auto& c : cases) {
    fs::create_directories(fake + "/" + c.host);
    ini += std::string("[") + c.host + "]\nostype=" + c.os + "\nifs=" + c.alias + " " + c.absent +
           "\n";
  }
  home.write("trelvix.ini", ini);

  // Six passes five minutes apart, the last one five minutes ago.
  std::map<std::string, std::string> env = {{"TRELVIX", home.dir()}, {"PATH", "/usr/bin:/bin"}};
  for (int pass = 0; pass < 6; ++pass) {
    for (const auto& c : cases)
      std::ofstream(fake + "/" + c.host + "/" + c.key)
          << with_traffic(slurp(std::string(TQ_FIXTURES) + "/" + c.listing), c.alias, c.rx, c.tx,
                          1 + pass * 100);
    const std::string offset = "-" + std::to_string((6 - pass) * 300);
    CgiResult g = run_program("/usr/bin/faketime", {"-f", offset, std::string(TQ_BUILD_DIR) +
                                                                      "/gather/tqgather"},
                              env);
    ASSERT_EQ(g.status, 0) << g.out << g.err << slurp(home.dir() + "/trelvix.log");
  }
  const std::string log = slurp(home.dir() + "/trelvix.log");
  EXPECT_EQ(log.find("skipping interface"), std::string::npos) << log;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    const std::string dir = home.dir() + "/stats/" + c.host + "/";
    ASSERT_TRUE(fs::exists(dir + "if_" + c.alias + ".rrd"));
    auto errors = tqtest::rrd_lastupdate(dir + "iferr_" + c.alias + ".rrd");
    std::string stored;
    for (const auto& v : errors.values) stored += (stored.empty() ? "" : " ") + v;
    EXPECT_EQ(stored, c.errors);
    // The month file holds the entry whole.
    bool in_csv = false;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".csv" && !fs::is_symlink(e.path()))
        in_csv = in_csv || slurp(e.path()).find(std::string(" ") + c.alias + "=") != std::string::npos;
    EXPECT_TRUE(in_csv);

    // Linked on the host index, ":" kept in the URL; its page is served.
    CgiResult index = home.get(std::string("host=") + c.host);
    EXPECT_NE(index.out.find(std::string("page=if_") + c.alias + "\""), std::string::npos)
        << index.out;
    EXPECT_NE(index.out.find(std::string("page=iferr_") + c.alias + "\""), std::string::npos);
    CgiResult page = home.get(std::string("host=") + c.host + "&page=if_" + c.alias);
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_NE(page.out.find(std::string("Traffic on the network interface <b>") + c.alias),
              std::string::npos)
        << page.out;

    // The graph holds the received packets' area; the interface without
    // readings draws only its legend's swatch.
    auto graph = [&](const std::string& page_key) {
      CgiResult r = home.get(std::string("host=") + c.host + "&page=" + page_key + "&graph=daily");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      auto [head, body] = split_response(r.out);
      EXPECT_EQ(head.rfind("Content-Type: image/gif\n", 0), 0u) << head;
      return colour_pixels(body, 0x00cc00);
    };
    const long drawn = graph(std::string("if_") + c.alias), empty = graph(std::string("if_") + c.absent);
    EXPECT_GT(empty, 0);
    EXPECT_GT(drawn, empty + 50) << drawn << " " << empty;
  }
}

}  // namespace
}  // namespace tq::show
