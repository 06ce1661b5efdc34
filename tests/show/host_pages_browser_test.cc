// The host pages in a real browser: headless Chromium against the viewer
// behind lighttpd, with hosts up and down, a database, status bars, graphs,
// the live reports, and configured names and command output that hold
// markup.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "browser.h"
#include "page_fixtures.h"

namespace tq::show {
namespace {

using testing::CgiResult;
using testing::count;
using testing::make_rrd;
using testing::TestHome;
using testing::ViewerServer;

// A process whose command line holds markup, for the process list.
constexpr char kHostileArgv0[] = "<img src=x onerror=document.title='ps'>";

// Loads pages in the browser and checks two things: the DOM that results, through dom, and the
// image requests the page caused, through the server's access log. The database listener, the home
// and the server are built once and shared by all tests, which only read from them. The log is
// shared too and keeps growing, so a test that expects an exact number of requests relies on no
// earlier test having fetched the same addresses.
class HostPagesBrowser : public ::testing::Test {
 protected:
  // The order matters: the configuration contains the listener's word(), so db_ comes first, and
  // the server starts last, on a home that already has its program, configuration and RRD files.
  static void SetUpTestSuite() {
    db_ = new tqtest::Listener(htonl(INADDR_LOOPBACK));
    home_ = new TestHome("");
    const std::string bin = home_->dir() + "/bin/tqbar";
    std::filesystem::copy_file(std::string(TQ_BUILD_DIR) + "/tools/tqbar", bin);
    // The markup strings would each leave a different trace if the browser ran them: the title
    // becomes desc or db, or svc is written into the page. A failed title check therefore also
    // tells which name got through.
    home_->write(
        "trelvix.ini",
        "[:system:]\nflagdir=" + home_->flags() +
            "\n[:default:]\nMAIL=<<EOT\nTo=Ops <ops@example.org>\nEOT\n"
            "[localhost]\nostype=linux\nfss=/ /<i>x\nifs=lo\n"
            "desc=<script>document.title='desc'</script>\n"
            "TCP_services=<<EOT\n<script>document.write('svc')</script>=" + db_->word() + "\nEOT\n"
            "[localhost:" + db_->word() + "]\ndbdesc=<img src=x onerror=\"document.title='db'\">\n"
            "[127.0.0.6]\nostype=linux\ndesc=down\npingmode=udp\ntimeout=0.3\n");
    const std::string stats = home_->dir() + "/stats/localhost/";
    // 90061 seconds are 86400 + 3600 + 60 + 1, shown as 1 day, 1 hour 1 minute with the odd second
    // dropped. Below, fs%.rrd belongs to the file system /, whose slash becomes a percent sign;
    // the second one, /<i>x, gets no file.
    make_rrd(stats + "uptime.rrd", 90061);
    make_rrd(stats + "load.rrd", 0.5, 1.5);
    make_rrd(stats + "users.rrd", 3);
    make_rrd(stats + "process.rrd", 120);
    make_rrd(stats + "cpusys.rrd", 3, 45);
    make_rrd(stats + "memory.rrd", 4294967296.0, 8589934592.0);
    make_rrd(stats + "swap.rrd", 0, 1073741824.0);
    make_rrd(stats + "fs%.rrd", 5368709120.0, 10737418240.0);
    server_ = new ViewerServer(home_->dir());

    // The child becomes a sleep whose argument zero is the markup, which is what the process list
    // prints. If the exec fails, _exit ends the child at once, so it cannot go on to run the tests
    // a second time.
    sleeper_ = ::fork();
    if (sleeper_ == 0) {
      ::execl("/bin/sleep", kHostileArgv0, "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  static void TearDownTestSuite() {
    // The check is needed because a failed fork leaves -1 here, and kill with -1 signals every
    // process the user may signal. waitpid then collects the ended child.
    if (sleeper_ > 0) {
      ::kill(sleeper_, SIGTERM);
      ::waitpid(sleeper_, nullptr, 0);
    }
    // The server goes first, as it runs on the home's directory.
    delete server_;
    delete home_;
    delete db_;
  }
  // A fatal failure in SetUp keeps the test body from running, so a server that did not start is
  // reported with its own error output.
  void SetUp() override { ASSERT_TRUE(server_->started()) << server_->start_result().err; }

  // Returns the page as the browser writes it back from its DOM, not the bytes the viewer sent.
  // Attribute values come back in quotes and their ampersands as entities, so expectations here
  // differ from those on raw CGI output.
  static std::string dom(const std::string& path) {
    CgiResult r = testing::browser_dump(home_->dir() + "/profile", server_->base() + path);
    EXPECT_EQ(r.status, 0) << path << r.err;
    return r.out;
  }
  // Requests of the access log that match `re`, with their status and size;
  // waits up to 20 seconds for `least` of them, as the log is written late.
  static std::vector<std::pair<int, long>> requests(const std::string& re, std::size_t least = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto found = requests_now(re);
      // At the deadline it returns what it has, even if that is fewer than least, so callers must
      // check the size themselves. With least at 0 the first look is enough.
      if (found.size() >= least || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  static std::vector<std::pair<int, long>> requests_now(const std::string& re) {
    std::vector<std::pair<int, long>> out;
    const std::string log = server_->access_log();
    // The caller's pattern is group 1, the status group 2 and the size group 3. A capturing group
    // inside the pattern would shift these numbers. A size logged as "-" is counted as 0.
    const std::regex line("\"GET (" + re + ") HTTP/1.1\" ([0-9]{3}) ([0-9]+|-)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
      const std::string size = (*it)[3].str();
      out.emplace_back(std::stoi((*it)[2].str()), size == "-" ? 0 : std::stol(size));
    }
    return out;
  }

  static tqtest::Listener* db_;
  static TestHome* home_;
  static ViewerServer* server_;
  static pid_t sleeper_;
};

tqtest::Listener* HostPagesBrowser::db_ = nullptr;
TestHome* HostPagesBrowser::home_ = nullptr;
ViewerServer* HostPagesBrowser::server_ = nullptr;
pid_t HostPagesBrowser::sleeper_ = -1;

TEST_F(HostPagesBrowser, MainIndexWithHostUpHostDownAndDatabase) {
  const std::string d = dom("/trelvix");
  // This title also shows that none of the scripts that set document.title has run.
  EXPECT_NE(d.find("<title>Trelvix - Web-based system performance monitor</title>"),
            std::string::npos)
      << d;
  // Up: the OK icon linked to the uptime page, the name to the host index.
  EXPECT_NE(d.find("<a href=\"/trelvix?host=localhost&amp;page=uptime\"><img border=\"0\" "
                   "src=\"/tqicons/ok-big.gif\" alt=\"[ OK ]\"></a>"),
            std::string::npos)
      << d;
  EXPECT_NE(d.find("<a href=\"/trelvix?host=127.0.0.6\"><b>127.0.0.6</b> (down)</a>"),
            std::string::npos);
  EXPECT_NE(d.find("src=\"/tqicons/fail-big.gif\" alt=\"[ FAIL ]\""), std::string::npos);
  // The database answers: its up icon, description and summary cells.
  EXPECT_NE(d.find("src=\"/tqicons/ok.gif\" alt=\"[ UP ]\""), std::string::npos);
  EXPECT_NE(d.find("<b>&lt;img src=x onerror=\"document.title='db'\"&gt;</b>"), std::string::npos)
      << d;
  EXPECT_NE(d.find("<b>users</b>"), std::string::npos);
  EXPECT_NE(d.find("<b>&lt;script&gt;document.write('svc')&lt;/script&gt;</b>"), std::string::npos);
  EXPECT_NE(d.find("(&lt;script&gt;document.title='desc'&lt;/script&gt;)"), std::string::npos);
  EXPECT_NE(d.find("href=\"mailto:ops@example.org\""), std::string::npos);
  // Every icon of the page loads: OK, FAIL, UP, mail, logo.
  auto icons = requests("/tqicons/[a-z-]+\\.gif", 5);
  EXPECT_GE(icons.size(), 5u) << server_->access_log();
  for (const auto& [status, size] : icons) EXPECT_TRUE(status == 200 && size > 0) << status;
}

TEST_F(HostPagesBrowser, HostIndexStatusBarsLoad) {
  const std::string d = dom("/trelvix?host=localhost");
  EXPECT_NE(d.find("<title>Trelvix - host localhost</title>"), std::string::npos) << d;
  EXPECT_NE(d.find("had been up for <b>1 day, 1 hour 1 minute</b>"), std::string::npos) << d;
  EXPECT_NE(d.find("<font color=\"#0000ff\">45.0%</font>"), std::string::npos);
  EXPECT_NE(d.find("Space on <b>/&lt;i&gt;x</b>"), std::string::npos);
  EXPECT_NE(d.find("href=\"/trelvix?host=localhost&amp;page=_ps\""), std::string::npos);
  // CPU, memory, swap and two file systems: five bars; each distinct one is
  // fetched (the browser fetches a repeated image once) and loads.
  EXPECT_EQ(count(d, "src=\"/tqbar?"), 5u) << d;
  std::set<std::string> srcs;
  const std::regex src("src=\"(/tqbar\\?[^\"]*)\"");
  // The log holds plain ampersands where the DOM has entities, so they are turned back before the
  // comparison. The set drops repeated addresses.
  for (auto it = std::sregex_iterator(d.begin(), d.end(), src); it != std::sregex_iterator(); ++it)
    srcs.insert(std::regex_replace((*it)[1].str(), std::regex("&amp;"), "&"));
  auto bars = requests("/tqbar\\?[^ ]*", srcs.size());
  EXPECT_EQ(bars.size(), srcs.size()) << server_->access_log();
  for (const auto& [status, size] : bars) {
    EXPECT_EQ(status, 200);
    EXPECT_GT(size, 30);
  }
  const std::string log = server_->access_log();
  for (const auto& s : srcs) EXPECT_NE(log.find("\"GET " + s + " HTTP/1.1\" 200 "), std::string::npos) << s;
  // This request has to come after the bars were counted, as its address matches the same pattern.
  // GIF8 begins both GIF signatures, GIF87a and GIF89a.
  CgiResult gif = testing::run_program(
      "/usr/bin/curl", {"-s", "--noproxy", "*", server_->base() + "/tqbar?width=202&height=9&val=90"},
      {});
  EXPECT_EQ(gif.out.rfind("GIF8", 0), 0u);
}

TEST_F(HostPagesBrowser, StatisticPageWithItsFourGraphs) {
  const std::string d = dom("/trelvix?host=localhost&page=load");
  EXPECT_NE(d.find("<title>Trelvix - host localhost: server load averages</title>"),
            std::string::npos)
      << d;
  for (const char* period : {"daily", "weekly", "monthly", "yearly"})
    EXPECT_NE(d.find(std::string("src=\"/trelvix?host=localhost&amp;page=load&amp;graph=") +
                     period + "\""),
              std::string::npos)
        << period << d;
  // The page's own request has no graph parameter and is not matched, so exactly the four images
  // count.
  auto graphs = requests("/trelvix\\?host=localhost&page=load&graph=[a-z]+", 4);
  EXPECT_EQ(graphs.size(), 4u) << server_->access_log();
  for (const auto& [status, size] : graphs) {
    EXPECT_EQ(status, 200);
    EXPECT_GT(size, 1000);  // a drawn graph, not the error image's few bytes
  }
}

TEST_F(HostPagesBrowser, LiveReports) {
  const std::pair<const char*, const char*> reports[] = {
      {"_info", "UNIX host status report"},
      {"_ulist", "UNIX user list"},
      {"_ps", "UNIX process list"},
  };
  for (const auto& [page, title] : reports) {
    const std::string d = dom(std::string("/trelvix?host=localhost&page=") + page);
    EXPECT_NE(d.find(std::string("<title>Trelvix - host localhost: ") + title + "</title>"),
              std::string::npos)
        << page << d;
    EXPECT_NE(d.find("Administrator:"), std::string::npos) << page;  // the page was completed
    // The line of a report that stopped; a listed process may carry "ERROR" in its arguments.
    const auto error = d.find("ERROR: a report command");
    EXPECT_EQ(error, std::string::npos) << page << d.substr(error == std::string::npos ? 0 : error, 300);
  }
}

TEST_F(HostPagesBrowser, MarkupInNamesAndCommandOutputShowsAsText) {
  const std::string ps = dom("/trelvix?host=localhost&page=_ps");
  EXPECT_NE(ps.find("<title>Trelvix - host localhost: UNIX process list</title>"),
            std::string::npos)
      << ps;
  EXPECT_NE(ps.find("&lt;img src=x onerror=document.title='ps'&gt;"), std::string::npos) << ps;
  // The browser would write a parsed image back with quotes around x, so this form appears only if
  // the process's argument had become a real element.
  EXPECT_EQ(ps.find("<img src=\"x\""), std::string::npos);

  const std::string index = dom("/trelvix?host=localhost");
  EXPECT_NE(index.find("<title>Trelvix - host localhost</title>"), std::string::npos) << index;
  EXPECT_NE(index.find("(&lt;script&gt;document.title='desc'&lt;/script&gt;)"), std::string::npos);
  // The whole index must be free of script elements, whichever configured name they might come
  // from.
  EXPECT_EQ(index.find("<script>"), std::string::npos);
  EXPECT_EQ(index.find("<i>x"), std::string::npos);
}

}  // namespace
}  // namespace tq::show
