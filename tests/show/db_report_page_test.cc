// The database live reports through the built viewer, as the web server
// runs it: bad client output, a client that cannot start or hangs, hostile
// configuration texts, and both reports in a browser behind lighttpd.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "browser.h"
#include "db_pages_fixture.h"
#include "tests/support/processes.h"

namespace tq::show {
namespace {

using testing::CgiResult;
using testing::holds;
using testing::run_program;
using testing::split_response;
using testing::error_end;
using testing::TestHome;

namespace fs = std::filesystem;

std::string slurp_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const char kPageEnd[] = "\n\n<br>\n<hr>\n\n<!-- Footer -->";

// A home whose database h1:db1 reports through the stand-in client.
class ReportHome {
 public:
  explicit ReportHome(const std::string& service_keys, bool with_dlc = true,
                      const std::string& system_keys = "")
      : home_("") {
    fs::create_directories(home_.dir() + "/dlc/bin");
    fs::copy_file(std::string(TQ_BUILD_DIR) + "/tools/_progres",
                  home_.dir() + "/dlc/bin/_progres");
    home_.write("trelvix.ini",
                "[:system:]\nflagdir=" + home_.flags() + "\n" + system_keys +
                    "[:default:]\nENV=<<END\n" +
                    "PROGRES_FIXTURE=" + fixture() + "\n" +
                    (with_dlc ? "DLC=" + home_.dir() + "/dlc\n" : std::string()) +
                    "END\n[h1]\nostype=linux\n[h1:db1]\ndbname=sports\n" + service_keys);
    client("");
  }
  std::string fixture() const { return home_.dir() + "/fixture"; }
  void client(const std::string& fixture_lines, const std::string& output = "") const {
    std::string lines = fixture_lines;
    if (!output.empty()) {
      home_.write("client.out", output);
      lines += "output=" + home_.dir() + "/client.out\n";
    }
    home_.write("fixture", lines);
  }
  CgiResult get(const std::string& page) const {
    return home_.get("host=h1&service=db1&page=" + page);
  }
  bool locked() const { return fs::exists(home_.flags() + "/h1.db1.lk"); }
  const TestHome& home() const { return home_; }

 private:
  TestHome home_;
};

TEST(ReportPage, ClientThatCannotStartCutsThePage) {
  ReportHome h("", false);
  for (const char* page : {"_dbinfo", "_dbulist"}) {
    CgiResult r = h.get(page);
    EXPECT_EQ(r.status, 1) << page;
    EXPECT_EQ(testing::undated(r.err), "tqshow: ERROR: could not fork /bin/_progres: No such file or directory\n");
    auto [head, body] = split_response(r.out);
    // The heading and its rule were sent; the error line follows them.
    const std::string heading_end =
        "\n</h3>\n\n<hr>\n\n" + error_end("the PROGRESS client could not be started");
    EXPECT_TRUE(body.size() >= heading_end.size() &&
                body.compare(body.size() - heading_end.size(), heading_end.size(), heading_end) == 0)
        << body;
    EXPECT_FALSE(holds(body, "Footer"));
    EXPECT_FALSE(h.locked()) << page;
  }
}

// The port lock goes when the report ends, but only while a regular file
// stands at its name: a link or a FIFO put there meanwhile (the flag
// directory is shared) stays, and so does what a link leads to.
TEST(ReportPage, OnlyARegularFileGoesAsThePortLock) {
  for (const std::string kind : {"a symbolic link", "a FIFO"}) {
    SCOPED_TRACE(kind);
    ReportHome h("");
    const std::string started = h.home().dir() + "/started", victim = h.home().dir() + "/victim";
    const std::string lock = h.home().flags() + "/h1.db1.lk", other = h.home().flags() + "/other";
    h.home().write("victim", "keep");
    h.client("pid=" + started + "\ndelay=2\n");
    CgiResult r;
    std::thread request([&] { r = h.get("_dbinfo"); });
    // Once the client runs, something else takes the lock's name.
    for (int i = 0; i < 1000 && !fs::exists(started); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kind == "a FIFO")
      EXPECT_EQ(::mkfifo(other.c_str(), 0600), 0);
    else
      fs::create_symlink(victim, other);
    fs::rename(other, lock);
    request.join();
    EXPECT_EQ(r.status, 0) << r.err;
    const fs::file_status st = fs::symlink_status(lock);
    EXPECT_TRUE(kind == "a FIFO" ? fs::is_fifo(st) : fs::is_symlink(st));
    EXPECT_EQ(slurp_file(victim), "keep");
  }
}

TEST(ReportPage, BadClientOutputClosesThePageNormally) {
  struct Case {
    const char* name;
    const char* page;
    std::string fixture, output;
    std::string shows;
  } cases[] = {
      {"record of 113 fields", "_dbinfo", "record=1,2,3\n", "",
       "<b>ERROR:</b> got too few fields from "},
      {"record of 115 fields", "_dbinfo", "", "report x\n" + std::string(114, ',') + "x\n",
       "got too many fields from "},
      {"error first line", "_dbinfo", "first=** Database sports not found. (1006)\n", "",
       "<h1>PROGRESS error</h1>"},
      {"no uptime line", "_dbulist", "", "report: x\n<b>boom</b>\n",
       "<h1>Error in PROGRESS procedure</h1>\n<br>\n<pre>\n"},
      {"failing client", "_dbulist", "exit=2\n", "",
       " ended with exit status <b>2</b></font>\n</pre>\n"},
  };
  ReportHome h("");
  for (const auto& c : cases) {
    h.client(c.fixture, c.output);
    CgiResult r = h.get(c.page);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_TRUE(holds(r.out, c.shows)) << c.name << "\n" << r.out;
    std::size_t shown = r.out.find(c.shows), end = r.out.find(kPageEnd);
    EXPECT_NE(end, std::string::npos) << c.name;
    if (shown != std::string::npos) {
      EXPECT_LT(shown, end) << c.name;
    }
    EXPECT_FALSE(holds(r.out, "<b>boom</b>")) << c.name;
    EXPECT_FALSE(h.locked()) << c.name;
  }
}

// Started by a web server that left SIGCHLD ignored (exec passes it on), the
// viewer still reads the client's exit status: a failing client's user
// list ends with its error line, as when started as usual.
TEST(ReportPage, ClientStatusIsReadWithSigchldIgnored) {
  ReportHome h("");
  h.client("exit=3\n");
  const std::string program = h.home().program();
  const std::map<std::string, std::string> env = {
      {"REQUEST_METHOD", "GET"},
      {"QUERY_STRING", "host=h1&service=db1&page=_dbulist"},
      {"SCRIPT_FILENAME", program},
      {"HOME", h.home().dir()}};
  const std::string failed = " ended with exit status <b>3</b></font>\n</pre>\n";
  const CgiResult as_usual = run_program(program, {}, env);
  EXPECT_TRUE(holds(as_usual.out, failed)) << as_usual.out;
  const CgiResult ignored = run_program(
      "/usr/bin/python3",
      {"-c", tqtest::kExecWithSigchldIgnored, program},
      env);
  EXPECT_EQ(ignored.status, 0) << ignored.err;
  EXPECT_TRUE(holds(ignored.out, failed)) << ignored.out;
}

// A client that prints one line without its end, and does not stop, under a
// report time limit of 600 s: 4 MiB of its output is kept and the client is
// ended there; the page says so once (and shows no exit status), the error
// log one line; the viewer stays small.
TEST(ReportPage, FloodingClientIsCut) {
  ReportHome h("", true, "report_timeout=600\n");
  const std::string pidfile = h.home().dir() + "/client.pid";
  for (const char* page : {"_dbulist", "_dbinfo"}) {
    fs::remove(pidfile);
    h.client("flood=1000000000000\npid=" + pidfile + "\n",
             std::string(page) == "_dbinfo" ? "report x\n" : "report: x\n");
    CgiResult r = h.get(page);
    EXPECT_EQ(r.status, 0) << page << r.err;
    const std::string cut = "[output cut at 4194304 bytes, the command was ended]\n";
    EXPECT_EQ(testing::count_of(r.out, cut), 1u) << page << r.out.substr(r.out.size() - 300);
    EXPECT_FALSE(holds(r.out, "ended by signal")) << page;
    EXPECT_LT(r.out.size(), std::size_t{5} << 20) << page;
    EXPECT_TRUE(holds(r.out, "</body>\n</html>\n")) << page;
    const std::string err = testing::undated(r.err);
    EXPECT_EQ(err, "tqshow: WARNING: h1:db1 " + h.home().dir() +
                       "/dlc/bin/_progres: output cut at 4194304 bytes, the command was ended\n");
#ifndef TQ_SANITIZED
    EXPECT_LT(r.peak_kib, 64 * 1024) << page << ": peak memory in KiB";
#endif
    EXPECT_FALSE(h.locked()) << page;
    std::ifstream pid_in(pidfile);
    pid_t client = 0;
    ASSERT_TRUE(pid_in >> client) << page;
    EXPECT_TRUE(tqtest::ended_within(client, 10)) << page;
  }
}

// The status report is complete once its record is read: a client that goes
// on printing is ended there, with no error block and no lock left behind.
TEST(ReportPage, StatusReportEndsAtItsRecord) {
  ReportHome h("", true, "report_timeout=8\n");
  const std::string pidfile = h.home().dir() + "/client.pid";
  h.client("hold=60\nchatter=still here\npid=" + pidfile + "\n");
  const auto start = std::chrono::steady_clock::now();
  CgiResult r = h.get("_dbinfo");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(seconds, 8) << "waited for the time limit";
  EXPECT_TRUE(holds(r.out, "Database status report was created")) << r.out;
  EXPECT_TRUE(holds(r.out, kPageEnd)) << r.out;
  EXPECT_FALSE(holds(r.out, "PROGRESS error")) << r.out;
  EXPECT_FALSE(holds(r.out, "still here"));
  EXPECT_FALSE(h.locked());
  std::ifstream pid_in(pidfile);
  pid_t client = 0;
  ASSERT_TRUE(pid_in >> client);
  EXPECT_TRUE(::kill(client, 0) != 0 && errno == ESRCH) << "client " << client << " still runs";
}

TEST(ReportPage, ConfigurationTextsAreEscapedAndParamsAreWords) {
  ReportHome h("dbdesc=<i>db</i>\ndbparams=-U \"<u>\" -P 'pa ss' ; touch pwned\n");
  h.client("first=nope\n");
  CgiResult r = h.get("_dbulist");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(holds(r.out, "-param - -U &quot;&lt;u&gt;&quot; -P **** ; touch pwned 2&gt;&amp;1</b>"))
      << r.out;
  EXPECT_FALSE(holds(r.out, "pa ss"));
  EXPECT_FALSE(holds(r.out, "<i>db</i>"));
  EXPECT_FALSE(fs::exists(h.home().dir() + "/pwned"));
  h.client("");
  r = h.get("_dbinfo");
  EXPECT_TRUE(holds(r.out, " at which time database <strong>&lt;i&gt;db&lt;/i&gt;</strong>\n"))
      << r.out;
}

// --- behind lighttpd ----------------------------------------------------------

// The password in a client parameter file alone, as the guide keeps it out
// of the process list: the report comes, and the running client's command
// line (what any local user reads) holds only the file's name; a wrong
// password there is refused on the page.
TEST(ReportPage, PasswordFromAParameterFileStaysOutOfTheCommandLine) {
  char tmpl[] = "/tmp/tqpf-XXXXXX";
  const std::string pf_dir = ::mkdtemp(tmpl);
  const std::string pf = pf_dir + "/db1.pf";
  std::ofstream(pf) << "# the viewer's login as well\n-P  s3cret   # never on a command line\n";
  ReportHome h("dbparams=-U monitor -pf " + pf + "\n");
  const std::string pidfile = h.home().dir() + "/client.pid";
  testing::ViewerServer server(h.home().dir());
  ASSERT_TRUE(server.started()) << server.start_result().out << server.start_result().err;
  auto fetch = [&] {
    return run_program("/usr/bin/curl",
                       {"-s", "--max-time", "60", "--noproxy", "*",
                        server.base() + "/trelvix?host=h1&service=db1&page=_dbulist"},
                       {{"PATH", "/usr/bin:/bin"}});
  };

  h.client("password=s3cret\ndelay=2\npid=" + pidfile + "\n");
  CgiResult page;
  std::thread request([&] { page = fetch(); });
  pid_t client = 0;
  for (int i = 0; i < 3000 && !(std::ifstream(pidfile) >> client); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string cmdline = slurp_file("/proc/" + std::to_string(client) + "/cmdline");
  request.join();
  ASSERT_GT(client, 0) << page.out;
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  EXPECT_TRUE(holds(cmdline, "-param - -U monitor -pf " + pf)) << cmdline;
  EXPECT_FALSE(holds(cmdline, "s3cret")) << cmdline;
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_TRUE(holds(page.out, "had been up for")) << page.out;
  EXPECT_FALSE(holds(page.out, "PROGRESS error"));

  h.client("password=other\n");
  page = fetch();
  EXPECT_TRUE(holds(page.out, "<h1>PROGRESS error</h1>")) << page.out;
  EXPECT_TRUE(holds(page.out, "** Userid/Password is incorrect. (710)")) << page.out;
  EXPECT_FALSE(holds(page.out + server.breakage_log(), "s3cret"));
  EXPECT_FALSE(h.locked());
  fs::remove_all(pf_dir);
}

// --- in a browser ---------------------------------------------------------------

TEST(ReportPage, BothReportsInABrowser) {
  ReportHome h("dbdesc=Sports\n");
  h.client("", "report: x\ndbuptime: 90061\n"
               "12,REMC,<img src=x onerror=document.title=1>,/dev/pts/3 ws17,Mon 08:02,30112,5,no\n"
               "13,REMC,rep,ws21 batch,Mon 08:10,30415,5,\n");
  CgiResult list, status_page;
  {
    testing::ViewerServer server(h.home().dir());
    ASSERT_TRUE(server.started()) << server.start_result().out << server.start_result().err;
    const std::string profile = h.home().dir() + "/chromium-profile";
    auto dump = [&](const std::string& page) {
      return testing::browser_dump(
          profile, server.base() + "/trelvix?host=h1&service=db1&page=" + page);
    };
    list = dump("_dbulist");
    h.client("");  // a generated status record
    status_page = dump("_dbinfo");
  }

  ASSERT_EQ(list.status, 0) << list.err;
  const std::string& dom = list.out;
  EXPECT_TRUE(holds(dom, "<title>Trelvix - Sports on h1: PROGRESS database user list</title>"))
      << dom;
  EXPECT_TRUE(holds(dom, "had been up for <b>1 day, 1 hour 1 minute</b>.")) << dom;
  EXPECT_TRUE(holds(dom, "<td>&lt;img src=x onerror=document.title=1&gt; </td>")) << dom;
  EXPECT_TRUE(holds(dom, "<td>/dev/pts/3 </td><td>ws17\n   </td>")) << dom;
  EXPECT_TRUE(holds(dom, "<td>ws21\n   </td><td>Mon 08:10 </td><td>30415 </td><td>Yes </td>"))
      << dom;
  EXPECT_FALSE(holds(dom, "<img src=\"x\""));

  ASSERT_EQ(status_page.status, 0) << status_page.err;
  for (const char* title :
       {"Database block sizes:", "Database space utilization:", "Before Imaging statistics:",
        "Database Checkpoints statistics:", "After Imaging statistics:",
        "Database backup statistics:", "Database I/O statistics:",
        "Database transactions statistics:", "Database record and index access statistics:",
        "Database record locks statistics:", "PROGRESS database broker startup parameters:"})
    EXPECT_TRUE(holds(status_page.out, std::string("<h4>") + title + "</h4>")) << title;
  EXPECT_TRUE(holds(status_page.out, "Database status report was created")) << status_page.out;
  EXPECT_FALSE(holds(status_page.out, "<h1>"));
  EXPECT_FALSE(h.locked());
}

}  // namespace
}  // namespace tq::show
