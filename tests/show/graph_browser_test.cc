// The four images of a statistic's graph section, fetched by a headless
// browser from the viewer behind lighttpd, must load and decode.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "browser.h"
#include "cgi_helpers.h"
#include "graph_fixture.h"
#include "settings_fixture.h"
#include "show/graphs/layout.h"
#include "show/out.h"

namespace tq::show {
namespace {

using testing::CgiResult;
using testing::run_program;
using testing::TestHome;


// The section as a statistic page prints it, for the viewer's own settings.
std::string section(const std::string& home, const std::string& query, bool square) {
  Viewer& v = viewer();
  const testing::SettingsGuard keep;
  v.ini = parse_config_text("[h1]\nostype=linux\n[h1:2500]\n", "t.ini").config.value();
  v.settings = compute_settings(v.ini, home);
  Request r = make_request(parse_query_string(query));
  out().take();
  square ? build_square_graphs(r) : build_vertical_graphs(r);
  return out().take();
}

// A measuring script: the natural size of every graph image once the page
// has loaded, written into the page for --dump-dom to show.
constexpr char kMeasure[] =
    "<pre id=\"widths\"></pre><script>\n"
    "window.addEventListener('load', () => {\n"
    "  document.getElementById('widths').textContent = 'widths=' +\n"
    "    Array.from(document.images).filter(i => i.src.includes('graph='))\n"
    "      .map(i => i.naturalWidth + 'x' + i.naturalHeight).join(',');\n"
    "});\n</script>\n";

// A viewer home served by lighttpd, with fixture statistics.
class GraphBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<TestHome>("");
    write_ini("");
    const long now = std::time(nullptr);
    const std::string st = home_->dir() + "/stats/h1/";
    for (const char* f : {"uptime", "load"}) ASSERT_TRUE(testing::fill_rrd(st + f + ".rrd", now, 2 * 86400));
    ASSERT_TRUE(testing::fill_rrd(st + "fs%var%log.rrd", now, 86400));
    for (const char* f : {"recr", "recc", "recu", "recd"})
      ASSERT_TRUE(testing::fill_rrd(st + "2500/" + f + ".rrd", now, 86400, 20, true));
    server_ = std::make_unique<testing::ViewerServer>(home_->dir());
    ASSERT_TRUE(server_->started()) << server_->start_result().out << server_->start_result().err;
  }
  void TearDown() override {
    if (!server_) return;
    const std::string log = server_->breakage_log();
    EXPECT_EQ(log.find("tqshow"), std::string::npos) << log;
    server_.reset();
  }
  void write_ini(const std::string& graph_section) {
    home_->write("trelvix.ini", "[:system:]\nflagdir=" + home_->flags() + "\n" + graph_section +
                                    "[h1]\nostype=linux\nfss=/var/log\n[h1:2500]\n");
  }
  std::string base() const { return server_->base() + "/"; }

  // Loads the page from a file (its images from the server) and returns the
  // natural sizes of its graph images.
  std::vector<std::pair<int, int>> graph_images(const std::string& page_html) {
    const std::string html = home_->dir() + "/page.html";
    std::ofstream(html) << page_html;
    CgiResult r = testing::browser_dump(home_->dir() + "/chromium-profile", "file://" + html);
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    std::vector<std::pair<int, int>> sizes;
    if (!std::regex_search(r.out, m, std::regex("widths=([0-9x,]*)"))) {
      ADD_FAILURE() << r.out;
      return sizes;
    }
    const std::string widths = m[1];
    std::regex one("([0-9]+)x([0-9]+)");
    for (std::sregex_iterator it(widths.begin(), widths.end(), one), end; it != end; ++it)
      sizes.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    return sizes;
  }

  void expect_four_graphs(const std::vector<std::pair<int, int>>& sizes, const std::string& what) {
    EXPECT_EQ(sizes.size(), 4u) << what;
    for (auto [w, h] : sizes) {
      // The error image of the same canvas is narrower (no value labels).
      EXPECT_GE(w, 388 + 70) << what;
      EXPECT_GT(h, 96) << what;
    }
  }

  std::unique_ptr<TestHome> home_;
  std::unique_ptr<testing::ViewerServer> server_;
};

TEST_F(GraphBrowser, EveryImageOfASectionDecodes) {
  const std::pair<const char*, bool> pages[] = {
      {"host=h1&page=load", false},
      {"host=h1&page=fs%25var%25log", true},
      {"host=h1&service=2500&page=recs", false},
  };
  for (const auto& [query, square] : pages) {
    expect_four_graphs(graph_images("<html><head><base href=\"" + base() + "\"></head><body>\n" +
                                    section(home_->dir(), query, square) + kMeasure +
                                    "</body></html>\n"),
                       query);
  }
}

// The host statistic page as the server sends it, in both layouts.
TEST_F(GraphBrowser, StatisticPageShowsItsFourGraphs) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "trelvix?host=h1&page=load"},
      {"[:graph:]\nlayout=square\nwidth=500\n", "trelvix?host=h1&page=fs%25var%25log"},
  };
  for (const auto& [graph_section, path] : cases) {
    write_ini(graph_section);
    CgiResult page = run_program("/usr/bin/curl", {"-s", "--max-time", "20", "--noproxy", "*",
                                                   base() + path}, {});
    ASSERT_EQ(page.status, 0);
    std::string html = page.out;
    auto head = html.find("<head>");
    auto body_end = html.rfind("</body>");
    ASSERT_NE(head, std::string::npos) << html;
    ASSERT_NE(body_end, std::string::npos) << html;
    html.insert(body_end, kMeasure);
    html.insert(head + 6, "<base href=\"" + base() + "\">");
    auto sizes = graph_images(html);
    expect_four_graphs(sizes, path);
    if (*graph_section) {
      for (auto [w, h] : sizes) EXPECT_GE(w, 500 + 70) << path;
    }
  }
}

}  // namespace
}  // namespace tq::show
