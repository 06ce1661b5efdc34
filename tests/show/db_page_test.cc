// The database statistic page as the web server gets it from the built
// viewer: graph pages with their heading, banners and file checks, and the
// two live reports run through the stand-in PROGRESS client under the
// database's command environment.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "db_pages_fixture.h"
#include "tests/support/listener.h"
#include "tests/support/sanitizer_env.h"

namespace tq::show {
namespace {

using testing::count_of;
using testing::DbHome;
using testing::holds;

// Every graph or report page that runs to its normal end has this text between its last content
// and the footer, so finding it shows that the page was not cut short.
const char kStatEnd[] = "\n\n<br>\n<hr>\n\n<!-- Footer -->";

// ---- graph pages -------------------------------------------------------------------

TEST(DbStatisticPage, GraphPageFrame) {
  // The listener's port doubles as the service name and has to stay open until the request is
  // done. With a port nobody listens on, the page gets the banner that BannersComeAfterTheHeading
  // looks for.
  tqtest::Listener broker;
  const std::string s = broker.word();
  DbHome h("[localhost]\nostype=hpux\ndesc=main <server>\n[localhost:" + s +
           "]\ndbdesc=orders\n");
  // An empty last value goes with a target of one data source. store() writes 13 updates, one each
  // 300 s from an hour back up to fixture_time(), and the constant 3600 is what the page turns
  // into "1 hour 0 minutes" below.
  h.store("localhost", s, "dbuptime", "3600", "");
  h.store("localhost", s, "indexd", "5", "");
  std::string body = h.body("host=localhost&service=" + s + "&page=indexd");
  const std::string index = "/trelvix?host=localhost&service=" + s;
  // The title names the database by its dbdesc, not by the port that is its service name.
  EXPECT_TRUE(holds(body, "<title>Trelvix - orders on localhost: index deletion rate</title>"));
  // The back icon leads to the database index.
  EXPECT_TRUE(holds(body, "<a href=\"" + index + "\"><img align=\"right\" border=0 "
                          "src=\"/tqicons/back.gif\" alt=\"[ back ]\"></a>\n"));
  // The full markup above would also match if it stood on the page once; the count pins it to
  // exactly two icons.
  EXPECT_EQ(count_of(body, "alt=\"[ back ]\""), 2u);
  // The host is linked whatever its ostype; the heading keeps the system's
  // own wording, typo included.
  EXPECT_TRUE(holds(body, "<body ") &&
              holds(body, "\">\n\n\n<h4>\n Statistics for <a href=\"" + index +
                              "\">orders</a>\n database running on <a href=\"/trelvix?host="
                              "localhost\">localhost</a> (main &lt;server&gt;)\n</h4><h3>\n "
                              "Datebase index deletion rate\n</h3>\n\n<hr>\n\n"))
      << body;
  EXPECT_FALSE(holds(body, "warning.gif"));
  EXPECT_TRUE(holds(body, "had been up for <b>1 hour 0 minutes</b>"));
  EXPECT_TRUE(holds(body, kStatEnd));
}

// The heading of this page carries its own <br>, which must reach the browser as markup, while a
// desc from the configuration is escaped, as GraphPageFrame checks.
TEST(DbStatisticPage, HeadingMarkupOfTheRegistryStays) {
  DbHome h("[localhost]\n[localhost:5000]\n");
  h.store("localhost", "5000", "dbuptime", "60", "");
  std::string body = h.body("host=localhost&service=5000&page=recs");
  EXPECT_TRUE(holds(body, "<h3>\n Summary of database record access rates:<br> Create, Read, "
                          "Update, Delete\n</h3>"))
      << body;
}

TEST(DbStatisticPage, FilesThatMustExist) {
  struct Case {
    const char* page;
    // Files written before the request. An empty list also leaves the service's directory
    // uncreated, because store() makes it, and so the last case expects the error to name the
    // directory instead of a file.
    std::vector<const char*> stored;
    const char* missing;  // the one file named, or "" when the page is drawn
  };
  // A page drawn from one file, such as dbusers, needs both that file and dbuptime; the first
  // three cases take away neither, then one, then the other.
  const Case cases[] = {
      {"dbusers", {"dbuptime", "dbusers"}, ""},
      {"dbusers", {"dbuptime"}, "dbusers"},
      {"dbusers", {"dbusers"}, "dbuptime"},
      // A combined page reads several files; only the uptime file is required.
      {"dbconnects", {"dbuptime"}, ""},
      {"writers", {"dbuptime"}, ""},
      {"recs", {"dbuptime"}, ""},
      {"indexs", {"dbuptime"}, ""},
      {"indexs", {}, "dbuptime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " missing " + c.missing);
    // A new home for each case, so that no file stored for an earlier case can satisfy a later
    // one.
    DbHome h("[localhost]\n[localhost:5000]\n");
    for (const char* f : c.stored) h.store("localhost", "5000", f, "1", "1");
    testing::CgiResult r = h.get(std::string("host=localhost&service=5000&page=") + c.page);
    // A missing file is reported on the page only; the program still exits with 0.
    EXPECT_EQ(r.status, 0);
    std::string body = testing::split_response(r.out).second;
    // *c.missing is the terminating zero for "", so a drawn page must hold no error and any other
    // page exactly one, even when several files are absent, as in the last case.
    EXPECT_EQ(count_of(body, "<b>ERROR:</b> No such RRD"), *c.missing ? 1u : 0u) << body;
    if (*c.missing) {
      // The footer follows the error block directly.
      const std::string named = c.stored.empty()
                                    ? "directory: <b>" + h.stats() + "/localhost/5000"
                                    : "file: <b>" + h.stats() + "/localhost/5000/" + c.missing +
                                          ".rrd";
      EXPECT_TRUE(holds(body, " <b>ERROR:</b> No such RRD " + named +
                                  "</b>\n</pre>\n\n<br>\n<hr>\n\n<!-- Footer -->"))
          << body;
      EXPECT_FALSE(holds(body, "The statistics were last updated"));
      EXPECT_FALSE(holds(body, "&graph="));
    } else {
      EXPECT_TRUE(holds(body, "The statistics were last updated"));
      EXPECT_TRUE(holds(body, kStatEnd));
    }
    // "</html>\n" is eight characters long; both branches must end with it, so the error page is
    // closed as properly as a drawn one.
    EXPECT_EQ(body.substr(body.size() - 8), "</html>\n");
  }
}

// One page of each kind, in both layouts: the graph section follows the
// last-update paragraph and the page's closing text follows the section.
TEST(DbStatisticPage, GraphSectionOfEachKind) {
  for (const char* layout : {"vertical", "square"}) {
    DbHome h(std::string("[:graph:]\nlayout=") + layout + "\n[localhost]\n[localhost:5000]\n");
    // The stored files serve all five pages below, so one home per layout is enough.
    for (const char* f : {"dbuptime", "dbusers", "dbself", "dbremc", "apw", "biw", "aiw", "recc",
                          "recr", "recu", "recd", "indexc", "indexf", "indexd", "cachehits"})
      h.store("localhost", "5000", f, "1", "1");
    for (const char* page : {"cachehits", "dbconnects", "writers", "recs", "indexs"}) {
      SCOPED_TRACE(std::string(layout) + " " + page);
      std::string body = h.body(std::string("host=localhost&service=5000&page=") + page);
      // The square layout opens its graph section with a table after an extra <br>. The
      // std::string makes this a comparison of text; two const char* would compare addresses.
      const std::string opening =
          std::string(layout) == "square" ? "<hr>\n<br>\n\n<table " : "<hr>\n\n";
      // The leading full stop and blank line are the end of the last-update paragraph, so one
      // search proves both that the section opens as the layout asks and that it follows the
      // paragraph directly.
      std::size_t uptime = body.find(".\n\n" + opening);
      EXPECT_NE(uptime, std::string::npos) << body;
      for (const char* period : {"daily", "weekly", "monthly", "yearly"})
        EXPECT_EQ(count_of(body, std::string("src=\"/trelvix?host=localhost&service=5000&page=") +
                                     page + "&graph=" + period + "\""),
                  1u)
            << period;
      // The <br> is the end of the graph section. kStatEnd brings two newlines of its own, so four
      // in a row stand between this <br> and the next.
      EXPECT_TRUE(holds(body, "\n<br>\n\n" + std::string(kStatEnd))) << body;
    }
  }
}

TEST(DbStatisticPage, BannersComeAfterTheHeading) {
  // Nothing listens on this port, so the database probe fails although the host itself is this
  // machine.
  const std::string down = std::to_string(tqtest::unused_port());
  struct Case {
    const char* host_keys;
    const char* banner;
  };
  // A pingmode that does not exist makes the host count as down without the need for an
  // unreachable machine. With no pingmode key the host passes, and the database's own probe is
  // what brings the banner.
  const Case cases[] = {
      {"pingmode=nosuch\n", " Host <b>localhost</b> is <font color=\"#ff0220\">down</font>"},
      {"", " PROGRESS database server is <font color=\"#ff0220\">down</font>"},
  };
  for (const auto& c : cases) {
    DbHome h(std::string("[localhost]\n") + c.host_keys + "[localhost:" + down + "]\n");
    h.store("localhost", down, "dbuptime", "60", "");
    h.store("localhost", down, "dbsize", "1", "2");
    std::string body = h.body("host=localhost&service=" + down + "&page=dbsize");
    // Heading, rule and the banner's image are searched for as one string, which fixes their order
    // and leaves no room for anything between them.
    std::size_t heading = body.find("Database data files size\n</h3>\n\n<hr>\n\n &nbsp; <img");
    EXPECT_NE(heading, std::string::npos) << body;
    EXPECT_EQ(count_of(body, c.banner), 1u) << body;
    // The page goes on: last update and the end.
    EXPECT_TRUE(holds(body, "The statistics were last updated"));
    EXPECT_TRUE(holds(body, kStatEnd));
  }
}

// ---- live reports ----------------------------------------------------------------

// A database whose client is the stand-in, driven by a fixture file.
class LiveReport : public ::testing::Test {
 protected:
  // Each text must end with a newline when it is not empty, since the next section, the END word
  // or the log line is appended straight after it. May be called more than once in a test; each
  // call replaces the home and the fixture file.
  void make(const std::string& host_keys, const std::string& service_keys,
            const std::string& fixture, const std::string& default_env = "") {
    home_ = std::make_unique<DbHome>(
        "[:default:]\nENV=<<END\nPROGRES_FIXTURE=" + fixture_path() + "\n" + default_env +
        "END\n[localhost]\n" + host_keys + "[localhost:5000]\ndbname=/db/orders\ndbdesc=orders\n" +
        service_keys);
    // dir_ outlives a call of make(), and copy_file fails on a target that exists, so the client
    // is copied only the first time.
    if (!std::filesystem::exists(dlc() + "/bin/_progres")) {
      std::filesystem::create_directories(dlc() + "/bin");
      std::filesystem::copy_file(std::string(TQ_BUILD_DIR) + "/tools/_progres",
                                 dlc() + "/bin/_progres");
    }
    // The temporary stream is closed at the end of this statement, so the whole fixture is on disk
    // before a request starts the client.
    std::ofstream(fixture_path()) << fixture << "log=" << log_path() << "\n";
  }
  // The client's installation directory, set through ENV DLC.
  std::string dlc() const { return dir_ + "/dlc"; }
  std::string fixture_path() const { return dir_ + "/fixture"; }
  std::string log_path() const { return dir_ + "/client.log"; }
  std::string body(const std::string& page) const {
    return home_->body("host=localhost&service=5000&page=" + page);
  }
  // The environment the client was started with.
  std::set<std::string> client_env() const {
    std::ifstream in(log_path());
    std::set<std::string> env;
    // Keeps the rest of each line that begins with "env=": "env=PATH=/bin" gives "PATH=/bin". A
    // log that was not written gives an empty set.
    for (std::string line; std::getline(in, line);)
      if (line.rfind("env=", 0) == 0) env.insert(line.substr(4));
    return env;
  }
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/tqshow-dbreport-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    home_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Holds the client's installation, its fixture and its log, apart from the viewer's home, and
  // lasts for the whole test, while home_ is replaced by each make().
  std::string dir_;
  std::unique_ptr<DbHome> home_;
};

TEST_F(LiveReport, HeadingThenReportThenEnd) {
  struct Case {
    const char* page;
    const char* title;
    const char* created;
  };
  const Case cases[] = {
      {"_dbinfo", "PROGRESS database status report", "Database status report was created"},
      {"_dbulist", "PROGRESS database user list", "Database user list was created"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // DLC comes from the host's ENV and PROGRES_FIXTURE from the :default: one; the client is
    // started with both, so the sections' entries add up.
    make("ostype=linux\nENV=DLC=" + dlc() + "\n", "", "");
    std::string body = this->body(c.page);
    EXPECT_TRUE(holds(body, std::string("<title>Trelvix - orders on localhost: ") + c.title +
                                "</title>"));
    // The host is a link here because of ostype=linux, and the parentheses are empty because the
    // section has no desc.
    EXPECT_TRUE(holds(body, "\">\n\n\n<h4>\n <a href=\"/trelvix?host=localhost&service=5000\">"
                            "orders</a> database\n running on <a href=\"/trelvix?host=localhost\">"
                            "localhost</a> ()\n</h4><h3>\n " +
                                std::string(c.title) + "\n</h3>\n\n<hr>\n\n"))
        << body;
    std::size_t report = body.find(c.created);
    EXPECT_NE(report, std::string::npos) << body;
    std::size_t end = body.find(kStatEnd);
    EXPECT_NE(end, std::string::npos) << body;
    EXPECT_LT(report, end);
    EXPECT_EQ(count_of(body, "<!-- Footer -->"), 1u);
    // No probe, no file check, no last-update line: none of the database's
    // RRD files exists here.
    EXPECT_FALSE(holds(body, "No such RRD"));
    EXPECT_FALSE(holds(body, "The statistics were last updated"));
    EXPECT_FALSE(holds(body, "warning.gif"));
  }
}

TEST_F(LiveReport, UnsupportedHostIsAPlainWordAndNoPingIsMade) {
  // A ping that cannot be set up would show the host as down on a graph page.
  make("ostype=hpux\npingmode=nosuch\nENV=DLC=" + dlc() + "\n", "", "");
  std::string body = this->body("_dbinfo");
  // The same ostype leaves the host linked on a graph page, as GraphPageFrame shows; only a live
  // report prints it as a bare word.
  EXPECT_TRUE(holds(body, "</a> database\n running on localhost ()\n</h4>")) << body;
  EXPECT_FALSE(holds(body, "is <font color=\"#ff0220\">down</font>"));
}

TEST_F(LiveReport, ClientGetsExactlyTheCommandEnvironment) {
  struct Case {
    const char* name;
    std::string host_keys, service_keys;
    std::set<std::string> want;  // besides PROGRES_FIXTURE
  };
  // In the first case PATH goes from the default's value to /opt/bin and back, while DLC keeps the
  // host's value because :default: has none. In the second the service's ENV keeps the defaults
  // from being set again: the host's PATH stays, DLC replaces /nowhere, and EMPTY is passed on
  // with an empty value.
  const Case cases[] = {
      // A service section without ENV sets the :default: entries once more,
      // over the host's.
      {"service without ENV", "ENV=<<END\nPATH=/opt/bin\nDLC=" + dlc() + "\nEND\n", "",
       {"PATH=/bin:/usr/bin", "DLC=" + dlc()}},
      {"service with its own ENV",
       "ENV=<<END\nPATH=/opt/bin\nDLC=/nowhere\nEND\n",
       "ENV=<<END\nDLC=" + dlc() + "\nEMPTY=\nEND\n",
       {"PATH=/opt/bin", "DLC=" + dlc(), "EMPTY="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.host_keys, c.service_keys, "", "PATH=/bin:/usr/bin\n");
    // Without this, a client that failed to start would leave the previous case's log to be read
    // as its own.
    std::filesystem::remove(log_path());
    std::string body = this->body("_dbulist");
    EXPECT_TRUE(holds(body, "Database user list was created")) << body;
    std::set<std::string> want = c.want;
    want.insert("PROGRES_FIXTURE=" + fixture_path());
    // Nothing of the web server's CGI variables reaches the client.
    EXPECT_EQ(client_env(), want);
  }
}

// The heading leaves before the client has answered: a browser shows it
// while the report is still being taken.
TEST_F(LiveReport, HeadingIsSentBeforeTheReport) {
  // The delay must be longer than the 4 s allowed for reading below; otherwise the report could
  // arrive in time and the test would no longer show that the heading came first.
  make("ENV=DLC=" + dlc() + "\n", "", "delay=5\n");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string prog = home_->home().program();
  // The program is started by hand because DbHome::get() returns only the finished response, and
  // this test has to look at the output while the program still runs.
  std::vector<std::string> env = {"REQUEST_METHOD=GET",
                                  "QUERY_STRING=host=localhost&service=5000&page=_dbulist",
                                  "SCRIPT_FILENAME=" + prog, "HOME=" + home_->home().dir()};
  for (auto& e : tqtest::sanitizer_env()) env.push_back(e);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    // execve takes an array of pointers closed by a null one. The pointers lead into the strings
    // of env, which must not change from here on.
    std::vector<char*> ev;
    for (auto& e : env) ev.push_back(e.data());
    ev.push_back(nullptr);
    char* av[] = {const_cast<char*>(prog.c_str()), nullptr};
    ::execve(prog.c_str(), av, ev.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  // The search runs over all that has been collected, since one read may end in the middle of the
  // heading.
  while (!holds(got, "</h3>\n\n<hr>\n\n") && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // Waiting at most 100 ms at a time brings the loop back to its deadline; a plain read could
    // block until the client answers.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    // Zero means the output has ended, which read can report only because the parent has closed
    // its own copy of the pipe's write end.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(holds(got, "PROGRESS database user list\n</h3>\n\n<hr>\n\n")) << got;
  EXPECT_FALSE(holds(got, "was created"));
  int st = 0;
  // With WNOHANG, waitpid returns 0 only while the child is still running. The blocking call after
  // it reaps the child, so it is gone before TearDown removes the client's files.
  EXPECT_EQ(::waitpid(pid, &st, WNOHANG), 0) << "the page ended before its heading came";
  ::close(out[0]);
  ::waitpid(pid, &st, 0);
}

}  // namespace
}  // namespace tq::show
