// The viewer as administrators serve it: behind lighttpd with the shipped
// configuration (scripts/viewer-server) and with the README's lines.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "browser.h"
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
// floods, and two whose process list comes with lines on standard error.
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
    // naming the host: one with a control byte, one too long, the last
    // without its line end.
    write_script(*home_, "bin/noisysh",
                 kLinuxHostHead +
                 "  */bin/ps*) printf 'noise from %s\\n\\001 bell %s\\n' $host $host >&2\n"
                 "    printf '%s %03000d\\n' $host 0 >&2; printf 'last from %s' $host >&2\n"
                 "    echo '  UID   PID CMD'; echo 'row-one' ;;\n"
                 "esac\n");
    write_script(*home_, "bin/downsh",
                 "echo \"ssh: connect to host $1 port 22: Connection refused\" >&2\nexit 255\n");
    home_->write("trelvix.ini", "[:system:]\nflagdir=" + home_->flags() +
                                    "\nUNIX_info=yes\nreport_timeout=600\n"
                                    "[:default:]\nENV=PATH=/usr/bin:/bin\n"
                                    "[127.0.0.23]\nostype=linux\nremsh=" + d + "/bin/slowsh\n"
                                    "[127.0.0.24]\nostype=linux\nremsh=" + d + "/bin/downsh\n"
                                    "[127.0.0.25]\nostype=linux\nremsh=" + d + "/bin/floodsh\n"
                                    "[127.0.0.26]\nostype=linux\nremsh=" + d + "/bin/noisysh\n"
                                    "[127.0.0.27]\nostype=linux\nremsh=" + d + "/bin/noisysh\n");
    server_ = new ViewerServer(d);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete home_;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->started()) << server_->start_result().out << server_->start_result().err;
  }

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

// Requests at once whose commands write to standard error: the breakage log
// gets each of those lines whole, as a line of the viewer's own (dated,
// "tqshow:", escaped, cut, and naming the request that ran the command), so
// that every line can be matched to its request; every line there has that
// form.
TEST_F(ThroughLighttpd, StandardErrorOfReportsIsDatedAndNamesItsRequest) {
  constexpr int kRequests = 8;
  std::vector<std::thread> requests;
  std::vector<std::string> pages(kRequests);
  for (int i = 0; i < kRequests; ++i)
    requests.emplace_back([&pages, i] {
      pages[i] = fetch(server_->port(),
                       "/trelvix?host=127.0.0.2" + std::to_string(6 + i % 2) + "&page=_ps");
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
    if (host != "127.0.0.26" && host != "127.0.0.27") continue;
    EXPECT_EQ(m[3], "_ps") << l;
    ++said[host][m[1]];
  }
  for (const std::string host : {"127.0.0.26", "127.0.0.27"}) {
    SCOPED_TRACE(host);
    const std::map<std::string, int> want = {
        {"noise from " + host, kRequests / 2},
        {"\\x01 bell " + host, kRequests / 2},
        {host + " " + std::string(2037 - host.size() - 1, '0') + " [line cut]", kRequests / 2},
        {"last from " + host, kRequests / 2}};
    EXPECT_EQ(said[host], want);
  }
}

// A report whose remote shell fails ends the page with one line the user
// can read; the whole reason, and what the remote shell said, are in the
// breakage log, and the page names no server path or command.
TEST_F(ThroughLighttpd, FailingReportShowsItsErrorAndLogsTheReason) {
  for (const char* page : {"_info", "_ulist", "_ps"}) {
    const std::string all = fetch(server_->port(), std::string("/trelvix?host=127.0.0.24&page=") + page);
    const std::string end =
        "\n</h3>\n\n<hr>\n\nERROR: a report command gave no output (details are in the web "
        "server&#39;s logs)\n</body>\n</html>\n";
    ASSERT_GE(all.size(), end.size()) << page << all;
    EXPECT_EQ(all.substr(all.size() - end.size()), end) << page << all;
    const std::string body = all.substr(all.find("\r\n\r\n"));
    EXPECT_FALSE(holds(body, home_->dir())) << page;
    EXPECT_FALSE(holds(body, "uname")) << page;
  }
  const std::string log = log_holding([] { return server_->breakage_log(); },
                                      "/bin/uname: no output [host 127.0.0.24, page _ps]\n");
  EXPECT_TRUE(holds(log, "tqshow: ERROR: " + home_->dir() + "/bin/downsh 127.0.0.24 ")) << log;
  // Each of the viewer's lines is dated as a gatherer's log line is, and
  // names the request it belongs to.
  for (const char* page : {"_info", "_ulist", "_ps"}) {
    const std::regex line("\n[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}  tqshow: "
                          "ERROR: [^\n]*/bin/uname: no output \\[host 127\\.0\\.0\\.24, page " +
                          std::string(page) + "\\]\n");
    EXPECT_TRUE(std::regex_search("\n" + log, line)) << page << "\n" << log;
  }
  // What the remote shell said is a line of the viewer's own too.
  EXPECT_TRUE(holds(log, "  tqshow: ssh: connect to host 127.0.0.24 port 22: Connection refused "
                         "[host 127.0.0.24, page _")) << log;
}

// A name server on a loopback address that answers after `delay` seconds,
// and a viewer behind lighttpd whose resolver (resolv.conf, nsswitch.conf,
// bound over in a mount namespace of its own) asks that server alone.
class SlowNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    // An address of this test process's own: tests that run beside it
    // serve names on theirs.
    const int pid = static_cast<int>(::getpid());
    server_ = "127.83." + std::to_string(1 + pid / 250 % 250) + "." + std::to_string(1 + pid % 250);
    home_ = std::make_unique<TestHome>("");
    home_->write("resolv.conf", "nameserver " + server_ +
                                    "\noptions attempts:1 timeout:20\n");
    home_->write("nsswitch.conf", "hosts: files dns\n");
    std::fflush(nullptr);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    dns_ = ::fork();
    if (dns_ == 0) {
      ::dup2(ready[1], 1);
      ::close(ready[0]);
      ::close(ready[1]);
      ::execl("/usr/bin/python3", "python3", TQ_SOURCE_DIR "/tools/slowdns", server_.c_str(), "53", "1",
              "127.0.0.1", (home_->dir() + "/queries").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    // It says "ready" once it listens.
    std::string said;
    char c = 0;
    while (said.size() < 16 && ::read(ready[0], &c, 1) == 1 && c != '\n') said += c;
    ::close(ready[0]);
    ASSERT_EQ(said, "ready");
  }
  void TearDown() override {
    if (!home_) return;
    stop();
    if (dns_ > 0) {
      ::kill(dns_, SIGTERM);
      ::waitpid(dns_, nullptr, 0);
    }
  }
  // Serves the home; false when the namespace could not be made.
  bool serve() {
    port_ = std::to_string(free_port());
    const std::string d = home_->dir();
    CgiResult r = run_program(
        "/usr/bin/unshare",
        {"-m", "/bin/sh", "-c",
         "mount --bind \"$1/resolv.conf\" /etc/resolv.conf && "
         "mount --bind \"$1/nsswitch.conf\" /etc/nsswitch.conf && "
         "exec /bin/sh \"$2\" start \"$1\" \"$3\"",
         "sh", d, std::string(TQ_SOURCE_DIR) + "/scripts/viewer-server", port_},
        {{"PATH", "/usr/sbin:/usr/bin:/bin"}});
    served_ = r.status == 0;
    return served_;
  }
  void stop() {
    if (!served_) return;
    run_program("/bin/sh",
                {std::string(TQ_SOURCE_DIR) + "/scripts/viewer-server", "stop", home_->dir(), port_},
                {{"PATH", "/usr/sbin:/usr/bin:/bin"}});
    served_ = false;
  }
  // The queries the name server got: name -> answers sent before each.
  std::map<std::string, std::vector<int>> queries() const {
    std::map<std::string, std::vector<int>> q;
    std::istringstream in(slurp(home_->dir() + "/queries"));
    std::string name;
    int type = 0, before = 0;
    while (in >> name >> type >> before) q[name + (type == 1 ? "" : " type " + std::to_string(type))].push_back(before);
    return q;
  }

  std::string server_;
  std::unique_ptr<TestHome> home_;
  pid_t dns_ = -1;
  std::string port_;
  bool served_ = false;
};

// The main index of twenty hosts asks for each name once, all names before
// the first answer, and every host answers its ping at the address found.
TEST_F(SlowNames, PageAsksForItsNamesTogetherAndOnce) {
  std::string hosts;
  for (int i = 0; i < 20; ++i) hosts += "[n" + std::to_string(i) + ".slow.test]\nostype=linux\n";
  home_->write("trelvix.ini", "[:system:]\nflagdir=" + home_->flags() + "\n" + hosts);
  ASSERT_TRUE(serve());
  const std::string page = fetch(port_, "/trelvix");
  ASSERT_TRUE(holds(page, "</body>\n</html>\n")) << page;
  // Every ping answered at the address the name server gave.
  std::size_t ok = 0;
  for (std::size_t p = 0; (p = page.find("[ OK ]", p)) != std::string::npos; ++p) ++ok;
  EXPECT_EQ(ok, 20u) << page;
  EXPECT_FALSE(holds(page, "[ FAIL ]")) << page;
  const auto q = queries();
  int asked = 0;
  for (const auto& [name, before] : q) {
    if (name.find(".slow.test") == std::string::npos) continue;
    ++asked;
    EXPECT_EQ(before, std::vector<int>{0}) << name << ": asked more than once or after an answer";
  }
  EXPECT_EQ(asked, 20);
}

// One host's index pings it and checks whether it is this machine (the live
// report links): both from one lookup.
TEST_F(SlowNames, HostIndexLooksItsNameUpOnce) {
  home_->write("trelvix.ini", "[:system:]\nflagdir=" + home_->flags() +
                                  "\n[one.slow.test]\nostype=linux\n");
  ASSERT_TRUE(serve());
  const std::string page = fetch(port_, "/trelvix?host=one.slow.test");
  ASSERT_TRUE(holds(page, "</body>\n</html>\n")) << page;
  EXPECT_TRUE(holds(page, "UNIX system statistics for the host")) << page;
  EXPECT_EQ(queries()["one.slow.test"], std::vector<int>{0});
}

// The lighttpd lines of the README's guide, with the paths of a test home.
struct GuideConfig {
  std::string lines;
  bool found = false;
};

GuideConfig readme_lighttpd_lines() {
  std::istringstream in(slurp(std::string(TQ_SOURCE_DIR) + "/README.md"));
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
// for a password and serve the viewer, streaming and logging as shipped.
TEST(ReadmeLighttpd, GuideLinesServeTheViewer) {
  GuideConfig g = readme_lighttpd_lines();
  ASSERT_TRUE(g.found) << "README lost its lighttpd lines";
  TestHome home("");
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
                           "server.errorlog = \"" + run + "/error.log\"\n";
  const std::string debian_cgi = "server.modules += ( \"mod_cgi\" )\n$HTTP[\"url\"] =~ "
                                 "\"^/cgi-bin/\" {\n  cgi.assign = ( \"\" => \"\" )\n}\n";
  const std::map<std::string, std::string> env = {{"PATH", "/usr/sbin:/usr/bin:/bin"}};
  for (const std::string& extra : {std::string(), debian_cgi}) {
    std::ofstream(run + "/lighttpd.conf") << base << lines << extra;
    CgiResult t = run_program("/usr/sbin/lighttpd", {"-tt", "-f", run + "/lighttpd.conf"}, env);
    EXPECT_EQ(t.status, 0) << t.out << t.err << base << lines << extra;
    EXPECT_EQ(t.err, "") << extra;
  }

  // The password file as the README makes it: user, realm, MD5 of the three.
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
  const std::string failed = curl({"-u", "admin:se cret", url + "?host=127.0.0.24&page=_ps"});
  EXPECT_TRUE(holds(failed, "\nERROR: a report command could not be started")) << failed;
  const std::string shown = "tqshow: ERROR: /nonexistent/ssh 127.0.0.24 ";
  EXPECT_TRUE(holds(log_holding([&] { return slurp(run + "/breakage.log"); }, shown), shown));
  ::kill(std::stoi(pid), SIGTERM);
  for (int i = 0; i < 100 && ::kill(std::stoi(pid), 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace tq::show::testing
