// The database pages behind lighttpd, as a headless browser shows them: the
// index page with its status bars, one graph page of each kind with its four
// images, and both live reports from the stand-in client.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "browser.h"
#include "common/compiler_bugs.h"
#include "db_pages_fixture.h"
#include "tests/support/listener.h"

namespace tq::show {
namespace {

using testing::CgiResult;
using testing::DbHome;
using testing::holds;

// Loads a viewer page in a frame of the same origin and, once every image of
// it has finished, lists each image as "ok <src>" or "broken <src>", then
// the page's text.
const char kChecker[] = R"(<html><body><pre id="result">pending</pre>
<iframe id="f" width="1200" height="800"></iframe>
<script>
var f = document.getElementById('f');
f.onload = function() {
  var d = f.contentDocument;
  function check() {
    var imgs = d.images, lines = [];
    for (var i = 0; i < imgs.length; i++) {
      if (!imgs[i].complete) { setTimeout(check, 50); return; }
      lines.push((imgs[i].naturalWidth > 0 ? 'ok ' : 'broken ') + imgs[i].getAttribute('src'));
    }
    document.getElementById('result').textContent =
        lines.join('\n') + '\n=====\n' + d.body.innerText + '\n=====\n';
  }
  check();
};
f.src = decodeURIComponent(location.search.substring(1));
</script></body></html>
)";

struct Seen {
  std::vector<std::string> ok, broken;
  std::string text;  // the page's text as the browser renders it
};

class DbBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    broker_ = new tqtest::Listener(htonl(INADDR_LOOPBACK));
    const std::string s = broker_->word();
    service_ = s;
    char tmpl[] = "/tmp/tqshow-dlc-XXXXXX";
    dlc_ = ::mkdtemp(tmpl);
    home_ = new DbHome("[localhost]\nostype=linux\ndesc=this machine\n[localhost:" + s +
                       "]\ndbname=/db/orders\ndbdesc=orders\nENV=DLC=" + dlc_ + "\n");
    const std::string bin = home().dir() + "/bin";
    std::filesystem::copy_file(std::string(TQ_BUILD_DIR) + "/tools/tqbar", bin + "/tqbar");
    std::filesystem::create_directories(dlc_ + "/bin");
    std::filesystem::copy_file(std::string(TQ_BUILD_DIR) + "/tools/_progres",
                               dlc_ + "/bin/_progres");
    const std::pair<const char*, std::pair<const char*, const char*>> files[] = {
        {"dbuptime", {"93784", ""}},   {"dbusers", {"12", "15"}},
        {"dbself", {"7", "0"}},        {"dbremc", {"3", "0"}},
        {"dbsize", {"700000", "1000000"}}, {"bisize", {"40960", ""}},
        {"aisize", {"0", ""}},         {"cachehits", {"0", "98.5"}},
        {"cachebufs", {"700", "1000"}}, {"locktable", {"30", "200"}},
        {"napw", {"2", ""}},           {"apw", {"0", "40"}},
        {"nbiw", {"1", ""}},           {"biw", {"0", "55"}},
        {"naiw", {"1", ""}},           {"aiw", {"0", "12.5"}},
        {"recc", {"10", ""}},          {"recr", {"400", ""}},
        {"recu", {"40", ""}},          {"recd", {"2", ""}},
        {"indexc", {"10", ""}},        {"indexf", {"900", ""}},
        {"indexd", {"3", ""}},
    };
    for (const auto& [name, v] : files) home_->store("localhost", s, name, v.first, v.second);
    // Counters of waits, each rising 11 a second.
    home_->store_rising("localhost", s, "biwait", 11, 11);
    home_->store_rising("localhost", s, "aiwait", 11, 11);
    home_->store_rising("localhost", s, "recwait", 11, std::nullopt);

    server_ = new testing::ViewerServer(home().dir());
    ASSERT_TRUE(server_->started()) << server_->start_result().out << server_->start_result().err;
    const std::string port = server_->base().substr(server_->base().rfind(':') + 1);
    std::ofstream(home().dir() + "/run/viewer-" + port + "/www/check.html") << kChecker;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete home_;
    delete broker_;
    std::filesystem::remove_all(dlc_);
  }
  static const testing::TestHome& home() { return home_->home(); }
  static std::string dir() { return home().dir(); }

  // What the browser makes of one viewer URL (path and query).
  static Seen browse(const std::string& path) {
    std::string encoded;
    for (unsigned char c : path) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buf);
    }
    // Virtual time runs the checker's polling while the images load.
    CgiResult r = testing::browser_dump(dir() + "/profile",
                                        server_->base() + "/check.html?" + encoded,
                                        {"--virtual-time-budget=30000"});
    Seen seen;
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t a = r.out.find("<pre id=\"result\">");
    std::size_t b = r.out.find("=====\n");
    if (a == std::string::npos || b == std::string::npos) {
      ADD_FAILURE() << "no result for " << path << "\n" << r.out;
      return seen;
    }
    std::istringstream lines(r.out.substr(a + 17, b - a - 17));
    for (std::string l; std::getline(lines, l);) {
      // The dump writes the text of the result back as markup.
      TQ_GCC_PR105329_BEGIN
      for (std::size_t p = l.find("&amp;"); p != std::string::npos; p = l.find("&amp;", p + 1))
        l.replace(p, 5, "&");
      TQ_GCC_PR105329_END
      if (l.rfind("ok ", 0) == 0) seen.ok.push_back(l.substr(3));
      if (l.rfind("broken ", 0) == 0) seen.broken.push_back(l.substr(7));
    }
    std::size_t e = r.out.find("=====\n", b + 6);
    seen.text = r.out.substr(b + 6, e == std::string::npos ? std::string::npos : e - b - 6);
    return seen;
  }

  static std::size_t starting(const std::vector<std::string>& v, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& s : v) n += s.rfind(prefix, 0) == 0;
    return n;
  }

  static tqtest::Listener* broker_;
  static DbHome* home_;
  static testing::ViewerServer* server_;
  static std::string service_, dlc_;
};

tqtest::Listener* DbBrowser::broker_ = nullptr;
DbHome* DbBrowser::home_ = nullptr;
testing::ViewerServer* DbBrowser::server_ = nullptr;
std::string DbBrowser::service_, DbBrowser::dlc_;

TEST_F(DbBrowser, IndexPageWithItsStatusBars) {
  Seen seen = browse("/trelvix?host=localhost&service=" + service_);
  EXPECT_TRUE(seen.broken.empty()) << ::testing::PrintToString(seen.broken);
  // Database size, hit ratio, buffers, locks and the three running writers.
  EXPECT_EQ(starting(seen.ok, "/tqbar?"), 7u) << ::testing::PrintToString(seen.ok);
  EXPECT_GE(starting(seen.ok, "/tqicons/main.gif"), 2u);
  EXPECT_TRUE(holds(seen.text, "PROGRESS database server statistics for orders database"))
      << seen.text;
  EXPECT_TRUE(holds(seen.text, "had been up for 1 day, 2 hours 3 minutes."));
  EXPECT_TRUE(holds(seen.text, "Current PROGRESS database information:"));
  EXPECT_TRUE(holds(seen.text, "Database status report"));
}

TEST_F(DbBrowser, GraphPageOfEachKind) {
  for (const char* page : {"indexd", "dbconnects", "writers", "recs", "indexs"}) {
    SCOPED_TRACE(page);
    Seen seen = browse("/trelvix?host=localhost&service=" + service_ + "&page=" + page);
    EXPECT_TRUE(seen.broken.empty()) << ::testing::PrintToString(seen.broken);
    const std::string prefix =
        "/trelvix?host=localhost&service=" + service_ + "&page=" + page + "&graph=";
    for (const char* period : {"daily", "weekly", "monthly", "yearly"})
      EXPECT_EQ(starting(seen.ok, prefix + period), 1u)
          << period << ::testing::PrintToString(seen.ok);
    EXPECT_GE(starting(seen.ok, "/tqicons/back.gif"), 2u);
  }
}

// A per-minute page draws the rate per second times 60; its legends under
// each graph give the same figures: a counter rising 11 a second is 660
// waits a minute, in the Max, Average and Current of the periods that the
// hour of history fills.
TEST_F(DbBrowser, PerMinutePagesShowTheFiguresTheyDraw) {
  const struct {
    const char* page;
    std::size_t series;
  } cases[] = {{"biwait", 2}, {"aiwait", 2}, {"recwait", 1}};
  // A figure and its unit, blanks between them as the dump writes them.
  static const std::regex figure("([0-9.]+[kKmMgG]?)(?:&nbsp;|\\s)*wt/m");
  for (const auto& c : cases) {
    Seen seen = browse("/trelvix?host=localhost&service=" + service_ + "&page=" + c.page);
    EXPECT_TRUE(seen.broken.empty()) << ::testing::PrintToString(seen.broken);
    for (const char* period : {"Daily Graph", "Weekly Graph"}) {
      SCOPED_TRACE(std::string(c.page) + ", " + period);
      const std::size_t from = seen.text.find(period);
      ASSERT_NE(from, std::string::npos) << seen.text;
      const std::string legend = seen.text.substr(from, seen.text.find(" Graph (", from + 13) - from);
      std::vector<std::string> figures;
      for (std::sregex_iterator i(legend.begin(), legend.end(), figure), end; i != end; ++i)
        figures.push_back((*i)[1]);
      EXPECT_EQ(figures, std::vector<std::string>(3 * c.series, "660")) << legend;
    }
  }
}

TEST_F(DbBrowser, BothLiveReports) {
  struct Case {
    const char* page;
    std::vector<const char*> texts;
  };
  const Case cases[] = {
      {"_dbinfo", {"PROGRESS database status report", "Database status report was created"}},
      {"_dbulist", {"PROGRESS database user list", "Database user list was created", "anna"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    Seen seen = browse("/trelvix?host=localhost&service=" + service_ + "&page=" + c.page);
    EXPECT_TRUE(seen.broken.empty()) << ::testing::PrintToString(seen.broken);
    for (const char* t : c.texts) EXPECT_TRUE(holds(seen.text, t)) << t << "\n" << seen.text;
    EXPECT_TRUE(holds(seen.text, "Administrator:")) << seen.text;
    // The client's run ended and took its port lock with it.
    EXPECT_FALSE(std::filesystem::exists(home().flags() + "/localhost." + service_ + ".lk"));
  }
}

}  // namespace
}  // namespace tq::show
