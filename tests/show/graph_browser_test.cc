// The four images of a statistic's graph section, fetched by a headless
// browser from the viewer behind lighttpd, must load and decode.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "cgi_helpers.h"
#include "graph_fixture.h"
#include "show/graphs/layout.h"
#include "show/out.h"

namespace tq::show {
namespace {

using testing::CgiResult;
using testing::run_program;
using testing::TestHome;

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

std::string script() { return std::string(TQ_SOURCE_DIR) + "/scripts/viewer-server"; }
const std::map<std::string, std::string> kPath = {{"PATH", "/usr/sbin:/usr/bin:/bin"}};

// The section as a statistic page prints it, for the viewer's own settings.
std::string section(const std::string& home, const std::string& query, bool square) {
  Viewer& v = viewer();
  Settings saved = v.settings;
  v.ini = parse_config_text("[h1]\nostype=linux\n[h1:2500]\n", "t.ini").config.value();
  v.settings = compute_settings(v.ini, home);
  Request r = make_request(parse_query_string(query));
  out().take();
  square ? build_square_graphs(r) : build_vertical_graphs(r);
  std::string s = out().take();
  v.settings = saved;
  return s;
}

TEST(GraphBrowser, EveryImageOfASectionDecodes) {
  TestHome home("");
  home.write("trelvix.ini", "[:system:]\nflagdir=" + home.flags() +
                                "\n[h1]\nostype=linux\nfss=/var/log\n[h1:2500]\n");
  const long now = std::time(nullptr);
  const std::string st = home.dir() + "/stats/h1/";
  ASSERT_TRUE(testing::fill_rrd(st + "load.rrd", now, 2 * 86400));
  ASSERT_TRUE(testing::fill_rrd(st + "fs%var%log.rrd", now, 86400));
  for (const char* f : {"recr", "recc", "recu", "recd"})
    ASSERT_TRUE(testing::fill_rrd(st + "2500/" + f + ".rrd", now, 86400, 20, true));

  const std::string port = std::to_string(free_port());
  CgiResult started = run_program("/bin/sh", {script(), "start", home.dir(), port}, kPath);
  ASSERT_EQ(started.status, 0) << started.out << started.err;
  struct Stop {
    std::string dir, port;
    ~Stop() { run_program("/bin/sh", {script(), "stop", dir, port}, kPath); }
  } stop{home.dir(), port};

  const std::pair<const char*, bool> pages[] = {
      {"host=h1&page=load", false},
      {"host=h1&page=fs%25var%25log", true},
      {"host=h1&service=2500&page=recs", false},
  };
  const std::string profile = home.dir() + "/chromium-profile";
  std::filesystem::create_directories(profile);
  for (const auto& [query, square] : pages) {
    const std::string html = home.dir() + "/page.html";
    std::ofstream(html) << "<html><head><base href=\"http://127.0.0.1:" << port
                        << "/\"></head><body>\n"
                        << section(home.dir(), query, square)
                        << "<pre id=\"widths\"></pre><script>\n"
                           "window.addEventListener('load', () => {\n"
                           "  document.getElementById('widths').textContent = 'widths=' +\n"
                           "    Array.from(document.images, i => i.naturalWidth + 'x' + "
                           "i.naturalHeight).join(',');\n"
                           "});\n</script></body></html>\n";
    CgiResult r = run_program(
        "/usr/bin/timeout",
        {"90", "/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--no-proxy-server", "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
         "--user-data-dir=" + profile, "--dump-dom", "file://" + html},
        {{"HOME", home.dir()}, {"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("widths=([0-9x,]*)"))) << r.out;
    const std::string widths = m[1];
    std::regex one("([0-9]+)x([0-9]+)");
    int n = 0;
    for (std::sregex_iterator it(widths.begin(), widths.end(), one), end; it != end; ++it) {
      ++n;
      // The error image of the same canvas is narrower (no value labels).
      EXPECT_GE(std::stoi((*it)[1]), 388 + 70) << query << " " << widths;
      EXPECT_GT(std::stoi((*it)[2]), 96) << query << " " << widths;
    }
    EXPECT_EQ(n, 4) << query << " " << widths;
  }
  std::ifstream log(home.dir() + "/run/viewer-" + port + "/error.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("tqshow"), std::string::npos) << text;
}

}  // namespace
}  // namespace tq::show
