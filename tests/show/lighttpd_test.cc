// The viewer as administrators serve it: behind lighttpd with the shipped
// configuration (scripts/viewer-server) and with the guide's lines.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "browser.h"
#include "graph_fixture.h"
#include "tests/support/processes.h"

namespace tq::show::testing {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A log that lighttpd fills from the CGI's standard error, which it may
// read a moment after the response has ended: its text once it holds
// `part`, or after ten seconds.
std::string log_holding(const std::function<std::string()>& read, const std::string& part) {
  std::string text = read();
  for (int i = 0; i < 200 && !holds(text, part); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = read();
  }
  return text;
}

void write_script(const TestHome& h, const std::string& rel, const std::string& body) {
  h.write(rel, "#!/bin/sh\n" + body);
  fs::permissions(h.dir() + "/" + rel, fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
}

// One GET over a plain socket. `on_data` sees the response as it grows, each
// time more of it has arrived.
std::string fetch(const std::string& port, const std::string& target,
                  const std::function<void(const std::string&)>& on_data = {}) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return "";
  }
  const std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return "";
  }
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) < 0) break;
    if (!p.revents) continue;
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (on_data) on_data(got);
  }
  ::close(fd);
  return got;
}

// The start of a stand-in remote shell for a Linux host: the report's
// heading commands; each host adds its process list.
const std::string kLinuxHostHead =
    "host=$1; shift\n"
    "case \"$*\" in\n"
    "  */bin/uname*) echo \"Linux $host 6.1.0 x86_64\" ;;\n"
    "  */bin/date*) echo 'Mon Dec 14 10:38:00 UTC 2026' ;;\n"
    "  */usr/bin/uptime*) echo ' 10:38:00 up 3 days,  2:04,  1 user,  load "
    "average: 0.00, 0.00, 0.00' ;;\n";

// A home with remote hosts behind stand-in remote shells: one whose
// process list comes in two parts, the second only once the test opens a
// gate, one whose remote shell cannot connect, one whose process list
// floods, one whose connection drops after the heading, two whose process
// list comes with lines on standard error; and this machine behind a
// wrapper that fails every command.
class ThroughLighttpd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TestHome("");
    const std::string d = home_->dir();
    write_script(*home_, "bin/slowsh",
                 kLinuxHostHead +
                 "  */bin/ps*) echo '  UID   PID CMD'; echo 'row-one'\n"
                 "    i=0; while [ ! -e " + d + "/gate ] && [ $i -lt 300 ]; do sleep 0.1; "
                 "i=$((i+1)); done\n"
                 "    echo 'row-two' ;;\n"
                 "  *) exit 127 ;;\n"
                 "esac\n");
    // A host whose process list never ends.
    write_script(*home_, "bin/floodsh",
                 kLinuxHostHead +
                 "  */bin/ps*) echo $$ > " + d + "/flood.pid; exec yes 'flood row' ;;\n"
                 "esac\n");
    // Hosts whose process list comes with lines on standard error, each
    // naming the host: one with a control byte, one too long, one with a
    // C1 control (as U+009B and as a raw byte), one of "é" too long, the
    // last without its line end.
    write_script(*home_, "bin/noisysh",
                 kLinuxHostHead +
                 "  */bin/ps*) printf 'noise from %s\\n\\001 bell %s\\n' $host $host >&2\n"
                 "    printf '%s %03000d\\n' $host 0 >&2\n"
                 "    printf '\\302\\233csi \\233raw %s\\n' $host >&2\n"
                 "    for i in $(seq 1100); do printf '\\303\\251'; done >&2\n"
                 "    printf '\\nlast from %s' $host >&2\n"
                 "    echo '  UID   PID CMD'; echo 'row-one' ;;\n"
                 "esac\n");
    // A host whose process list comes after a flood of short lines on
    // standard error.
    write_script(*home_, "bin/errfloodsh",
                 kLinuxHostHead +
                 "  */bin/ps*) yes e | head -n " + std::to_string(kErrFloodLines) + " >&2\n"
                 "    echo '  UID   PID CMD'; echo 'row-one' ;;\n"
                 "esac\n");
    write_script(*home_, "bin/downsh",
                 "echo \"$*\" >> " + d + "/downsh.calls\n"
                 "echo \"ssh: connect to host $1 port 22: Connection refused\" >&2\nexit 255\n");
    // A host whose connection drops after the report's heading.
    write_script(*home_, "bin/dropsh",
                 "echo \"$*\" >> " + d + "/dropsh.calls\n" + kLinuxHostHead +
                 "  *) echo \"Connection to $host closed by remote host.\" >&2; exit 255 ;;\n"
                 "esac\n");
    // rsh as the configured PATH finds it, for a host whose remsh is "0".
    fs::create_directories(d + "/rshbin");
    write_script(*home_, "rshbin/rsh",
                 "echo \"$*\" >> " + d + "/rsh.calls\n" + kLinuxHostHead +
                 "  */bin/ps*) echo '  UID   PID CMD'; echo 'row-via-rsh' ;;\n"
                 "esac\n");
    home_->write("trelvix.ini", "[:system:]\nflagdir=" + home_->flags() +
                                    "\nUNIX_info=yes\nreport_timeout=600\n"
                                    "[:default:]\nENV=PATH=/usr/bin:/bin\n"
                                    "[127.0.0.23]\nostype=linux\nremsh=" + d + "/bin/slowsh\n"
                                    "[127.0.0.24]\nostype=linux\nremsh=" + d + "/bin/downsh\n"
                                    "[127.0.0.25]\nostype=linux\nremsh=" + d + "/bin/floodsh\n"
                                    "[127.0.0.26]\nostype=linux\nremsh=" + d + "/bin/dropsh\n"
                                    // This machine's commands behind a wrapper that exits 255.
                                    "[127.0.0.27]\nostype=linux\nremsh=-\nremenv=/bin/sh -c "
                                    "'echo local failure >&2; exit 255' sh\n"
                                    "[127.0.0.28]\nostype=linux\nremsh=" + d + "/bin/noisysh\n"
                                    "[127.0.0.29]\nostype=linux\nremsh=" + d + "/bin/noisysh\n"
                                    "[127.0.0.30]\nostype=linux\nremsh=0\nremuser=0\n"
                                    "ENV=PATH=" + d + "/rshbin:/usr/bin:/bin\n"
                                    "[127.0.0.31]\nostype=linux\nremsh=" + d +
                                    "/bin/errfloodsh\n");
    server_ = new ViewerServer(d);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete home_;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->started()) << server_->start_result().out << server_->start_result().err;
  }

  static constexpr long kErrFloodLines = 200000;
  static TestHome* home_;
  static ViewerServer* server_;
};

TestHome* ThroughLighttpd::home_ = nullptr;
ViewerServer* ThroughLighttpd::server_ = nullptr;

// The heading and the first row reach the client while the command still
// runs: the second row is printed only after the client has seen the first.
TEST_F(ThroughLighttpd, LiveReportStreams) {
  fs::remove(home_->dir() + "/gate");
  std::string at_first_row;
  const std::string all = fetch(server_->port(), "/trelvix?host=127.0.0.23&page=_ps",
                                [&](const std::string& got) {
                                  if (at_first_row.empty() && holds(got, "row-one\n")) {
                                    at_first_row = got;
                                    std::ofstream(home_->dir() + "/gate") << "open";
                                  }
                                });
  ASSERT_FALSE(at_first_row.empty()) << all;
  EXPECT_EQ(all.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << all;
  EXPECT_TRUE(holds(at_first_row, "<h3>\n UNIX process list\n</h3>")) << at_first_row;
  EXPECT_FALSE(holds(at_first_row, "row-two")) << at_first_row;
  EXPECT_TRUE(holds(all, "row-one\nrow-two\n</pre>\n</p>\n")) << all;
  EXPECT_EQ(all.substr(all.size() - 16), "</body>\n</html>\n");
}

// A process list without end, under a report time limit of 600 s: the page
// carries the first 4 MiB of it, one line saying the command was ended
// there, and its normal end, long before the limit; the breakage log one
// line; the command is gone.
TEST_F(ThroughLighttpd, FloodingReportIsCut) {
  const std::string all = fetch(server_->port(), "/trelvix?host=127.0.0.25&page=_ps");
  const std::string cut = "\n[output cut at 4194304 bytes, the command was ended]\n</pre>\n</p>\n";
  const std::size_t first = all.find("flood row\n"), at = all.find(cut);
  ASSERT_NE(first, std::string::npos) << all.substr(0, 2000);
  ASSERT_NE(at, std::string::npos) << all.substr(all.size() - 300);
  EXPECT_EQ(at - first, std::size_t{4} << 20);
  EXPECT_EQ(all.find(cut, at + 1), std::string::npos);
  EXPECT_EQ(all.substr(all.size() - 16), "</body>\n</html>\n");
  EXPECT_LT(all.size(), (std::size_t{4} << 20) + 8192);
  const std::string shown = ": output cut at 4194304 bytes, the command was ended [host "
                            "127.0.0.25, page _ps]\n";
  const std::string log = log_holding([] { return server_->breakage_log(); }, shown);
  const std::regex line("\n[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}  tqshow: "
                        "WARNING: [^\n]*/bin/floodsh 127\\.0\\.0\\.25  /bin/ps [^\n]*" +
                        std::string("\\[host 127\\.0\\.0\\.25, page _ps\\]\n"));
  EXPECT_TRUE(std::regex_search("\n" + log, line)) << log;
  EXPECT_EQ(log.find(shown), log.rfind(shown)) << log;
  const pid_t flood = std::atoi(slurp(home_->dir() + "/flood.pid").c_str());
  ASSERT_GT(flood, 0);
  EXPECT_TRUE(tqtest::ended_within(flood, 10));
}

// A report command that floods its standard error with short lines: the
// breakage log gets at most 64 KiB of them, as lines of the viewer's own,
// then one line that counts the lines and bytes left out; the page is whole.
TEST_F(ThroughLighttpd, StandardErrorFloodOfAReportIsBounded) {
  const std::size_t before = server_->breakage_log().size();
  const std::string page = fetch(server_->port(), "/trelvix?host=127.0.0.31&page=_ps");
  EXPECT_TRUE(holds(page, "row-one\n</pre>\n</p>\n")) << page.substr(0, 2000);
  const std::string request = " [host 127.0.0.31, page _ps]";
  const std::string log =
      log_holding([] { return server_->breakage_log(); }, " bytes) left out" + request + "\n");
  ASSERT_GE(log.size(), before);
  const std::string added = log.substr(before);
  EXPECT_LE(added.size(), std::size_t{64 << 10} + 256);
  long passed = 0, notes = 0, left = -1;
  long long bytes = -1;
  const std::string note = "tqshow: standard error cut at 65536 bytes of lines: ";
  std::istringstream lines(added);
  for (std::string l; std::getline(lines, l);) {
    if (l.size() <= 26) continue;
    const std::string text = l.substr(26);
    if (text == "tqshow: e" + request) ++passed;
    if (text.rfind(note, 0) == 0) {
      ++notes;
      EXPECT_EQ(std::sscanf(text.c_str() + note.size(), "%ld more lines (%lld bytes) left out",
                            &left, &bytes),
                2)
          << text;
      EXPECT_EQ(text.substr(text.size() - request.size()), request);
    }
  }
  EXPECT_EQ(notes, 1) << added.substr(added.size() > 500 ? added.size() - 500 : 0);
  EXPECT_GT(passed, 0);
  EXPECT_EQ(passed + left, kErrFloodLines);
  EXPECT_EQ(bytes, 2LL * left);
}

// Requests at once whose commands write to standard error: the breakage log
// gets each of those lines whole, as a line of the viewer's own (dated,
// "tqshow:", escaped and cut by character, and naming the request that ran
// the command), so that every line can be matched to its request; every
// line there has that form.
TEST_F(ThroughLighttpd, StandardErrorOfReportsIsDatedAndNamesItsRequest) {
  constexpr int kRequests = 8;
  std::vector<std::thread> requests;
  std::vector<std::string> pages(kRequests);
  for (int i = 0; i < kRequests; ++i)
    requests.emplace_back([&pages, i] {
      pages[i] = fetch(server_->port(),
                       "/trelvix?host=127.0.0.2" + std::to_string(8 + i % 2) + "&page=_ps");
    });
  for (auto& t : requests) t.join();
  for (const auto& page : pages) EXPECT_TRUE(holds(page, "row-one\n</pre>\n</p>\n")) << page;
  std::string log;
  for (int i = 0; i < 200; ++i) {
    log = server_->breakage_log();
    std::size_t n = 0;
    for (auto at = log.find("last from "); at != std::string::npos; at = log.find("last from ", at + 1))
      ++n;
    if (n >= kRequests) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::regex form("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}  tqshow: "
                        "(.*) \\[host ([^\\]]*), page ([^\\]]*)\\]");
  std::map<std::string, std::map<std::string, int>> said;  // host -> what -> how often
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, form)) << l;
    const std::string host = m[2];
    if (host != "127.0.0.28" && host != "127.0.0.29") continue;
    EXPECT_EQ(m[3], "_ps") << l;
    ++said[host][m[1]];
  }
  // Cut between characters, room kept for the widest mark: 1008 "é" (2016
  // bytes of the 2200) and the mark.
  std::string e_line;
  for (int i = 0; i < 1008; ++i) e_line += "\xc3\xa9";
  for (const std::string host : {"127.0.0.28", "127.0.0.29"}) {
    SCOPED_TRACE(host);
    const std::map<std::string, int> want = {
        {"noise from " + host, kRequests / 2},
        {"\\x01 bell " + host, kRequests / 2},
        {host + " " + std::string(2016 - host.size() - 1, '0') + " [line cut: " +
             std::to_string(host.size() + 1 + 3000 - 2016) + " bytes left out]",
         kRequests / 2},
        {"\\xc2\\x9bcsi \\x9braw " + host, kRequests / 2},
        {e_line + " [line cut: 184 bytes left out]", kRequests / 2},
        {"last from " + host, kRequests / 2}};
    EXPECT_EQ(said[host], want);
  }
}

// A remsh of "0" is no value, as the gatherer reads it: the host is reached
// by rsh (a program named "0" ran before), and a remuser of "0" is none.
TEST_F(ThroughLighttpd, RemoteShellZeroIsRsh) {
  const std::string all = fetch(server_->port(), "/trelvix?host=127.0.0.30&page=_ps");
  EXPECT_TRUE(holds(all, "row-via-rsh\n</pre>")) << all;
  EXPECT_TRUE(holds(slurp(home_->dir() + "/rsh.calls"), "127.0.0.30 env LC_ALL=C /bin/ps "));
}

// A report whose remote shell cannot reach the host ends the page at its
// first command with one line the user can read; the whole reason, and what
// the remote shell said, are in the breakage log, and the page names no
// server path or command.
TEST_F(ThroughLighttpd, FailingReportShowsItsErrorAndLogsTheReason) {
  const std::string calls = home_->dir() + "/downsh.calls";
  for (const char* page : {"_info", "_ulist", "_ps"}) {
    fs::remove(calls);
    const std::string all = fetch(server_->port(), std::string("/trelvix?host=127.0.0.24&page=") + page);
    const std::string end =
        "\n</h3>\n\n<hr>\n\nERROR: the host could not be reached through its remote shell "
        "(details are in the web server&#39;s logs)\n</body>\n</html>\n";
    ASSERT_GE(all.size(), end.size()) << page << all;
    EXPECT_EQ(all.substr(all.size() - end.size()), end) << page << all;
    const std::string body = all.substr(all.find("\r\n\r\n"));
    EXPECT_FALSE(holds(body, home_->dir())) << page;
    EXPECT_FALSE(holds(body, "uname")) << page;
    // Tried once: the report's other commands are not.
    EXPECT_EQ(slurp(calls), "127.0.0.24 env LC_ALL=C /bin/uname -a\n") << page;
  }
  const std::string log =
      log_holding([] { return server_->breakage_log(); },
                  "Connection refused [host 127.0.0.24, page _ps]\n");
  EXPECT_TRUE(holds(log, "tqshow: ERROR: " + home_->dir() + "/bin/downsh 127.0.0.24 ")) << log;
  // Each of the viewer's lines is dated as a gatherer's log line is, and
  // names the request it belongs to.
  for (const char* page : {"_info", "_ulist", "_ps"}) {
    const std::regex line("\n[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}  tqshow: "
                          "ERROR: [^\n]*/bin/uname: the remote shell failed \\(exit status "
                          "255\\): ssh: connect to host 127\\.0\\.0\\.24 port 22: Connection "
                          "refused \\[host 127\\.0\\.0\\.24, page " +
                          std::string(page) + "\\]\n");
    EXPECT_TRUE(std::regex_search("\n" + log, line)) << page << "\n" << log;
  }
  // What the remote shell said is a line of the viewer's own too.
  EXPECT_TRUE(holds(log, "  tqshow: ssh: connect to host 127.0.0.24 port 22: Connection refused "
                         "[host 127.0.0.24, page _")) << log;
}

// A connection that drops after the heading: the page keeps what it
// showed, closes what is open and ends with the same line, at the first
// command that met the failure; no command after it runs.
TEST_F(ThroughLighttpd, ReportStopsWhereTheConnectionDrops) {
  const std::string calls = home_->dir() + "/dropsh.calls";
  const struct {
    const char* page;
    const char* failed;  // the command the log names
    const char* before;  // how the page reads up to the error line
    bool heading;        // whether the report's heading was shown
  } cases[] = {
      {"_ps",
       "/bin/ps -eo uid,pid,ppid,c,f,s,pri,ni,cpu,pcpu,addr,sz,vsz,pmem,wchan,stime,tty8,time,cmd",
       "<p>\n<b>ps</b><br>\n<pre>\n</pre>\n</p>\n", true},
      // These reports show nothing before all their commands have run.
      {"_info", "/bin/df -k", "\n</h3>\n\n<hr>\n\n", false},
      {"_ulist", "/usr/bin/w", "\n</h3>\n\n<hr>\n\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    fs::remove(calls);
    const std::string all = fetch(server_->port(), std::string("/trelvix?host=127.0.0.26&page=") + c.page);
    const std::string end = std::string(c.before) +
                            "ERROR: the host could not be reached through its remote shell "
                            "(details are in the web server&#39;s logs)\n</body>\n</html>\n";
    ASSERT_GE(all.size(), end.size()) << all;
    EXPECT_EQ(all.substr(all.size() - end.size()), end) << all;
    EXPECT_EQ(holds(all, "<pre>\n Linux 127.0.0.26 6.1.0 x86_64\n"), c.heading) << all;
    // The heading's three commands and the one that failed.
    EXPECT_EQ(line_count(slurp(calls)), 4u) << slurp(calls);
    const std::string line = "/bin/dropsh 127.0.0.26  " + std::string(c.failed) +
                             ": the remote shell failed (exit status 255): Connection to "
                             "127.0.0.26 closed by remote host. [host 127.0.0.26, page " +
                             c.page + "]\n";
    EXPECT_TRUE(holds(log_holding([] { return server_->breakage_log(); }, line), line)) << line;
  }
}

// This machine's command that exits 255 is a failed command like any
// other, not an unreachable host.
TEST_F(ThroughLighttpd, LocalCommandExiting255IsAFailedCommand) {
  const std::string all = fetch(server_->port(), "/trelvix?host=127.0.0.27&page=_ps");
  EXPECT_TRUE(holds(all, "ERROR: a report command gave no output (details are in the web "
                         "server&#39;s logs)\n</body>\n</html>\n"))
      << all;
  const std::string line = " /bin/uname: no output [host 127.0.0.27, page _ps]\n";
  EXPECT_TRUE(holds(log_holding([] { return server_->breakage_log(); }, line), line));
}

// The lighttpd lines of the installation guide, with the paths of a test home.
struct GuideConfig {
  std::string lines;
  bool found = false;
};

GuideConfig readme_lighttpd_lines() {
  std::istringstream in(slurp(std::string(TQ_SOURCE_DIR) + "/docs/install.md"));
  GuideConfig g;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line == "    # /etc/lighttpd/conf-available/05-trelvix.conf";
      g.found = g.found || inside;
      continue;
    }
    if (!line.empty() && line.rfind("    ", 0) != 0) break;
    g.lines += (line.empty() ? line : line.substr(4)) + "\n";
  }
  return g;
}

std::string replaced(std::string text, const std::string& from, const std::string& to, int& count) {
  for (std::size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size(), ++count)
    text.replace(p, from.size(), to);
  return text;
}

// The guide's lines load into an existing configuration (Debian's base
// file, with and without its own CGI module file enabled after them), ask
// for a password and serve the viewer, streaming and logging as shipped;
// its icons and graphs go out as the GIF images they are.
TEST(ReadmeLighttpd, GuideLinesServeTheViewer) {
  GuideConfig g = readme_lighttpd_lines();
  ASSERT_TRUE(g.found) << "docs/install.md lost its lighttpd lines";
  if (!fs::exists("/usr/share/lighttpd/create-mime.conf.pl"))
    GTEST_SKIP() << "this lighttpd is not Debian's (no /usr/share/lighttpd/create-mime.conf.pl)";
  TestHome home("");
  ASSERT_TRUE(fill_rrd(home.dir() + "/stats/127.0.0.24/load.rrd", std::time(nullptr), 86400));
  home.write("trelvix.ini", "[:system:]\nflagdir=" + home.flags() +
                                "\nUNIX_info=yes\n[:default:]\nENV=PATH=/usr/bin:/bin\n"
                                "[127.0.0.24]\nostype=linux\nremsh=/nonexistent/ssh\n");
  const std::string run = home.dir() + "/run";
  fs::create_directories(run + "/www");
  int count = 0;
  std::string lines = replaced(g.lines, "/opt/trelvix", home.dir(), count);
  EXPECT_GE(count, 4);
  count = 0;
  lines = replaced(lines, "/etc/lighttpd/trelvix.htdigest", run + "/htdigest", count);
  EXPECT_EQ(count, 1);
  count = 0;
  lines = replaced(lines, "/var/log/lighttpd/breakage.log", run + "/breakage.log", count);
  EXPECT_EQ(count, 1);
  for (const char* needed : {"server.stream-response-body = 2", "server.breakagelog",
                             "setenv.add-environment += ", "auth.require"})
    EXPECT_TRUE(holds(lines, needed)) << needed;
  EXPECT_LT(lines.find("\"mod_auth\""), lines.find("\"mod_cgi\""));

  const std::string port = std::to_string(free_port());
  const std::string base = "server.modules = ( \"mod_indexfile\", \"mod_access\", \"mod_alias\", "
                           "\"mod_redirect\" )\nserver.document-root = \"" + run +
                           "/www\"\nserver.bind = \"127.0.0.1\"\nserver.port = " + port +
                           "\nserver.pid-file = \"" + run + "/lighttpd.pid\"\n"
                           "server.errorlog = \"" + run + "/error.log\"\n" +
                           // Debian's base file types what it serves from
                           // /etc/mime.types (package media-types).
                           "include_shell \"/usr/share/lighttpd/create-mime.conf.pl\"\n";
  const std::string debian_cgi = "server.modules += ( \"mod_cgi\" )\n$HTTP[\"url\"] =~ "
                                 "\"^/cgi-bin/\" {\n  cgi.assign = ( \"\" => \"\" )\n}\n";
  const std::map<std::string, std::string> env = {{"PATH", "/usr/sbin:/usr/bin:/bin"}};
  for (const std::string& extra : {std::string(), debian_cgi}) {
    std::ofstream(run + "/lighttpd.conf") << base << lines << extra;
    CgiResult t = run_program("/usr/sbin/lighttpd", {"-tt", "-f", run + "/lighttpd.conf"}, env);
    EXPECT_EQ(t.status, 0) << t.out << t.err << base << lines << extra;
    EXPECT_EQ(t.err, "") << extra;
  }

  // The password file as the guide makes it: user, realm, MD5 of the three.
  CgiResult pw = run_program("/bin/sh", {"-c",
                                         "printf 'admin:Trelvix:%s\\n' \"$(printf "
                                         "'admin:Trelvix:%s' 'se cret' | md5sum | cut -d' ' "
                                         "-f1)\" > " + run + "/htdigest"},
                             env);
  ASSERT_EQ(pw.status, 0) << pw.err;
  CgiResult started = run_program("/usr/sbin/lighttpd", {"-f", run + "/lighttpd.conf"}, env);
  ASSERT_EQ(started.status, 0) << started.err;
  std::string pid;
  for (int i = 0; i < 200 && pid.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pid = slurp(run + "/lighttpd.pid");
  }
  ASSERT_FALSE(pid.empty()) << slurp(run + "/error.log");
  auto curl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", "--max-time", "30", "--noproxy", "*"});
    return run_program("/usr/bin/curl", args, {}).out;
  };
  const std::string url = "http://127.0.0.1:" + port + "/trelvix";
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url}), "401");
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "-u", "admin:wrong", url}), "401");
  const std::string index = curl({"-u", "admin:se cret", url});
  EXPECT_TRUE(holds(index, "Trelvix Monitor")) << index;
  EXPECT_TRUE(holds(index, "</body>\n</html>\n")) << index;
  // What the browser is told each answer is: the header block alone.
  auto type_of = [&](const std::string& path) {
    const std::string head = curl({"-u", "admin:se cret", "-D", "-", "-o", "/dev/null",
                                   "http://127.0.0.1:" + port + path});
    std::smatch m;
    return std::regex_search(head, m, std::regex("\r\nContent-Type: ([^\r]*)\r\n"))
               ? m[1].str()
               : "(none in " + head + ")";
  };
  for (const char* icon : {"/tqicons/ok.gif", "/tqicons/fail.gif", "/tqicons/main.gif"})
    EXPECT_EQ(type_of(icon), "image/gif") << icon;
  EXPECT_EQ(type_of("/tqicons/favicon.png"), "image/png");
  EXPECT_EQ(type_of("/trelvix?host=127.0.0.24&page=load&graph=d"), "image/gif");
  const std::string failed = curl({"-u", "admin:se cret", url + "?host=127.0.0.24&page=_ps"});
  EXPECT_TRUE(holds(failed, "\nERROR: a report command could not be started")) << failed;
  const std::string shown = "tqshow: ERROR: /nonexistent/ssh 127.0.0.24 ";
  EXPECT_TRUE(holds(log_holding([&] { return slurp(run + "/breakage.log"); }, shown), shown));
  ::kill(std::stoi(pid), SIGTERM);
  for (int i = 0; i < 100 && ::kill(std::stoi(pid), 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Behind lighttpd a viewer that cannot start (here: a flag directory that
// others may write) answers 500 with its own page, or for a graph the error
// image, in place of the server's bare one; the reason is in the breakage
// log, dated and with the request's names.
TEST(RefusedStartThroughLighttpd, AnswersWithItsPageAndLogsTheReason) {
  TestHome home("");
  home.write("trelvix.ini", "[:system:]\nflagdir=" + home.flags() + "\n[h1]\nostype=linux\n");
  fs::create_directories(home.flags());
  ::chmod(home.flags().c_str(), 0777);
  ViewerServer server(home.dir());
  ASSERT_TRUE(server.started()) << server.start_result().out << server.start_result().err;

  const std::string page = fetch(server.port(), "/trelvix?host=h1");
  EXPECT_EQ(page.rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u) << page;
  EXPECT_TRUE(holds(page, "\r\nContent-Type: text/html; charset=iso-8859-1\r\n")) << page;
  const std::size_t body = page.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << page;
  EXPECT_TRUE(holds(page.substr(body), "The viewer could not start. The reason is in the web "
                                       "server&#39;s logs.")) << page;
  EXPECT_FALSE(holds(page.substr(body), home.dir())) << page;

  const std::string image = fetch(server.port(), "/trelvix?host=h1&page=cpu&graph=daily");
  EXPECT_EQ(image.rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u) << image.substr(0, 300);
  EXPECT_TRUE(holds(image, "\r\nContent-Type: image/gif\r\n")) << image.substr(0, 300);
  EXPECT_TRUE(holds(image, "\r\n\r\nGIF8")) << image.substr(0, 300);

  const std::string reason = "tqshow: ERROR: refusing flag directory: " + home.flags() +
                             " is writable by others (mode 0777)";
  const std::string last = reason + " [host h1, page cpu]\n";
  const std::string log = log_holding([&] { return server.breakage_log(); }, last);
  const std::regex dated("(^|\n)[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}  " +
                         std::regex_replace(reason, std::regex("[.()]"), "\\$&") +
                         " \\[host h1, page -\\]\n");
  EXPECT_TRUE(std::regex_search(log, dated)) << log;
  EXPECT_TRUE(holds(log, last)) << log;
}

}  // namespace
}  // namespace tq::show::testing
