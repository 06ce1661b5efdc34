// Host names as the viewer behind lighttpd resolves them: through the
// system's resolver, with whatever sources nsswitch.conf names and the
// options of resolv.conf, each name once per request, all of a page's
// names at once, within one deadline. The resolver's files of the test's
// own are bound over the system's in a mount namespace that lighttpd and
// its CGI programs share.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser.h"
#include "page_fixtures.h"
#include "common/net/probe.h"
#include "show/probes.h"
#include "tests/support/names.h"

namespace tq::show::testing {
namespace {

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The main index's row of one host, up to the next host's.
std::string row_of(const std::string& page, const std::string& host) {
  const std::size_t b = page.find("<!-- host " + host + " -->");
  if (b == std::string::npos) return "";
  return page.substr(b, page.find("<!-- host ", b + 1) - b);
}

class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_NEED(tqtest::cannot_make_names());
    home_ = std::make_unique<TestHome>("");
    world_ = std::make_unique<tqtest::NameWorld>(home_->dir());
  }
  void TearDown() override {
    if (served_)
      run_program("/bin/sh",
                  {std::string(TQ_SOURCE_DIR) + "/scripts/viewer-server", "stop", home_->dir(), port_},
                  {{"PATH", "/usr/sbin:/usr/bin:/bin"}});
  }

  // The configuration: the flag directory and `sections`.
  void configure(const std::string& sections) const {
    home_->write("trelvix.ini", "[:system:]\nflagdir=" + home_->flags() + "\n" + sections);
  }

  // Serves the home with lighttpd inside the world's namespace; `env` is
  // lighttpd's environment beside PATH.
  void serve(std::map<std::string, std::string> env = {}) {
    port_ = std::to_string(free_port());
    env["PATH"] = "/usr/sbin:/usr/bin:/bin";
    CgiResult r = run_program(
        tqtest::NameWorld::unshare(),
        world_->inside({"/bin/sh", std::string(TQ_SOURCE_DIR) + "/scripts/viewer-server", "start",
                        home_->dir(), port_}),
        env);
    served_ = r.status == 0;
    ASSERT_TRUE(served_) << r.out << r.err;
  }

  // Serves the home as serve() does, but with lighttpd run as a user of
  // the test's own who may have two processes: lighttpd and one CGI
  // program, which can then start no thread. The user owns the home.
  void serve_without_threads() {
    port_ = std::to_string(free_port());
    const std::map<std::string, std::string> env = {{"PATH", "/usr/sbin:/usr/bin:/bin"}};
    CgiResult c = run_program(
        "/bin/sh", {std::string(TQ_SOURCE_DIR) + "/scripts/viewer-server", "config", home_->dir(), port_},
        env);
    ASSERT_EQ(c.status, 0) << c.err;
    const std::string conf = c.out.substr(0, c.out.find('\n'));
    ASSERT_EQ(::chown(home_->dir().c_str(), tqtest::own_uid(), tqtest::own_uid()), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_->dir()))
      ASSERT_EQ(::lchown(e.path().c_str(), tqtest::own_uid(), tqtest::own_uid()), 0);
    // lighttpd stays in the foreground under the limit, left running by a
    // shell that ends at once; it is stopped through its pid file.
    std::vector<std::string> words = {"/bin/sh", "-c", "\"$@\" > /dev/null 2>&1 &", "sh"};
    for (const auto& w : tqtest::as_limited_user(2)) words.push_back(w);
    for (const char* w : {"/usr/sbin/lighttpd", "-D", "-f"}) words.push_back(w);
    words.push_back(conf);
    CgiResult r = run_program(tqtest::NameWorld::unshare(), world_->inside(words), env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    served_ = true;
    const std::string pidfile = conf.substr(0, conf.rfind('/')) + "/lighttpd.pid";
    for (int i = 0; i < 200 && !std::filesystem::exists(pidfile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(pidfile)) << "lighttpd did not start";
  }

  // A page and the seconds it took, through curl (which allows it two minutes).
  std::string get(const std::string& query, double* seconds = nullptr) const {
    const auto start = std::chrono::steady_clock::now();
    std::string page = run_program("/usr/bin/curl",
                                   {"-s", "--max-time", "120", "--noproxy", "*",
                                    "http://127.0.0.1:" + port_ + "/trelvix" + query},
                                   {})
                           .out;
    if (seconds)
      *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return page;
  }

  std::string breakage_log() const {
    std::ifstream f(home_->dir() + "/run/viewer-" + port_ + "/breakage.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  // The main index of `unknown` and 127.0.0.1 ends once the names' deadline
  // has passed (and well before it would have passed again), `unknown` down.
  void main_index_ends_at_the_deadline(const std::string& unknown) const {
    double seconds = 0;
    const std::string page = get("", &seconds);
    ASSERT_TRUE(holds(page, "</body>\n</html>\n")) << page;
    EXPECT_TRUE(holds(row_of(page, unknown), "[ FAIL ]")) << page;
    EXPECT_TRUE(holds(row_of(page, "127.0.0.1"), "[ OK ]")) << page;
    EXPECT_GE(seconds, tq::kPageLookupSeconds - 1);
    EXPECT_LT(seconds, 110);
  }

  // Whether the breakage log holds `line`, once the server has written it.
  bool logged(const std::string& line) const {
    for (int i = 0; i < 100; ++i) {
      if (holds(breakage_log(), line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::unique_ptr<TestHome> home_;
  std::unique_ptr<tqtest::NameWorld> world_;
  std::string port_;
  bool served_ = false;
};

// The main index of twenty hosts asks for each name once, all names before
// the first answer, and every host answers its ping at the address found.
TEST_F(Names, PageAsksForItsNamesTogetherAndOnce) {
  ASSERT_TRUE(world_->serve("1"));
  world_->files("options attempts:1 timeout:20\n", "hosts: files dns\n", tqtest::hosts_file(true));
  std::string hosts;
  for (int i = 0; i < 20; ++i) hosts += "[n" + std::to_string(i) + ".slow.test]\nostype=linux\n";
  configure(hosts);
  serve();
  const std::string page = get("");
  ASSERT_TRUE(holds(page, "</body>\n</html>\n")) << page;
  for (int i = 0; i < 20; ++i) {
    const std::string host = "n" + std::to_string(i) + ".slow.test";
    EXPECT_TRUE(holds(row_of(page, host), "[ OK ]")) << host << "\n" << page;
  }
  const auto q = world_->queries();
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
TEST_F(Names, HostIndexLooksItsNameUpOnce) {
  ASSERT_TRUE(world_->serve("1"));
  world_->files("options attempts:1 timeout:20\n", "hosts: files dns\n", tqtest::hosts_file(true));
  configure("[one.slow.test]\nostype=linux\n");
  serve();
  const std::string page = get("?host=one.slow.test");
  ASSERT_TRUE(holds(page, "</body>\n</html>\n")) << page;
  EXPECT_TRUE(holds(page, "UNIX system statistics for the host")) << page;
  EXPECT_EQ(world_->queries()["one.slow.test"], std::vector<int>{0});
}

// Hosts known through sources other than DNS, as the gatherer knows them: a
// source of its own (as NIS, LDAP or sssd would be) that also knows this
// machine's node name, and /etc/hosts mapping a name to ::1 alone. Both are
// this machine: up, with live reports that run here although their remote
// shell does not exist. `[NOTFOUND=return]` keeps a name the sources do not
// know from DNS, which would have answered it.
TEST_F(Names, EverySourceOfTheSystemCounts) {
  ASSERT_TRUE(world_->serve("0"));
  world_->files("options attempts:1 timeout:5\n", "hosts: files tqtest [NOTFOUND=return] dns\n",
                tqtest::hosts_file(false, "::1 six.test\n"));
  const struct {
    const char* host;
    bool up;
  } cases[] = {{"db1.tqtest", true}, {"six.test", true}, {"dns.test", false}};
  std::string ini;
  for (const auto& c : cases) {
    ini += std::string("[") + c.host + "]\nostype=linux\nremsh=/nonexistent/rsh\n";
    // What the host index reads, as a gatherer left it.
    const std::string dir = home_->dir() + "/stats/" + c.host + "/";
    make_rrd(dir + "uptime.rrd", 90061);
    make_rrd(dir + "load.rrd", 0.5, 1.5);
    make_rrd(dir + "users.rrd", 3);
    make_rrd(dir + "process.rrd", 120);
    make_rrd(dir + "cpusys.rrd", 3, 97);
  }
  configure(ini);
  // The source's module is found as a library that lighttpd's CGI
  // programs are given the path of.
  serve({{"LD_LIBRARY_PATH", std::string(TQ_BUILD_DIR) + "/tests/nss"}});

  const std::string index = get("");
  ASSERT_TRUE(holds(index, "</body>\n</html>\n")) << index;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string row = row_of(index, c.host);
    EXPECT_TRUE(holds(row, c.up ? "[ OK ]" : "[ FAIL ]")) << index;
    const std::string page = get(std::string("?host=") + c.host);
    ASSERT_TRUE(holds(page, "</body>\n</html>\n")) << page;
    EXPECT_EQ(holds(page, std::string("?host=") + c.host + "&page=_info"), c.up) << page;
    const std::string info = get(std::string("?host=") + c.host + "&page=_info");
    if (c.up) {
      EXPECT_TRUE(holds(info, "<b>df -k</b>")) << info;
      EXPECT_FALSE(holds(info, "ERROR:")) << info;
    } else {
      EXPECT_TRUE(holds(info, "Error 404")) << info;
    }
  }
  EXPECT_TRUE(world_->queries().empty()) << "DNS was asked";
  EXPECT_FALSE(holds(breakage_log(), "/nonexistent/rsh")) << breakage_log();
}

// The only name server never answers, and the page lists 127.0.0.1 alone:
// only this machine's node name is looked up, and that costs one time-out of
// the system's resolver (about 1 s with the options, 10 s without), not
// tries of a resolver of the viewer's own (75 s). The bound leaves room for
// a busy machine.
TEST_F(Names, SilentNameServerCostsOneResolverTimeOut) {
  ASSERT_TRUE(world_->serve("never"));
  configure("[127.0.0.1]\nostype=linux\n");
  for (const char* options : {"options timeout:1 attempts:1\n", ""}) {
    SCOPED_TRACE(options);
    world_->files(options, "hosts: files dns\n", tqtest::hosts_file(false));
    if (!served_) serve();
    double seconds = 0;
    const std::string page = get("", &seconds);
    ASSERT_TRUE(holds(page, "</body>\n</html>\n")) << page;
    EXPECT_TRUE(holds(row_of(page, "127.0.0.1"), "[ OK ]")) << page;
    EXPECT_LT(seconds, 40);
  }
  char node[256] = {};
  ::gethostname(node, sizeof node - 1);
  EXPECT_FALSE(world_->queries()[node].empty()) << "the node name was not asked of DNS";
}

// A name server that sends the resolver to TCP and then never answers holds
// the system's lookup for ever: the page ends all the same once its names'
// deadline has passed, the host unknown (down) and the breakage log saying
// why, however long the blocked lookup goes on.
TEST_F(Names, PageEndsAtItsNamesDeadline) {
  ASSERT_TRUE(world_->serve("truncate"));
  world_->files("options timeout:1 attempts:1\n", "hosts: files dns\n", tqtest::hosts_file(true));
  configure("[hang.test]\nostype=linux\n[127.0.0.1]\nostype=linux\n");
  serve();
  main_index_ends_at_the_deadline("hang.test");
  const std::string said = "tqshow: WARNING: the name hang.test had no answer from the name "
                           "service within 30 s; taken as unknown";
  EXPECT_TRUE(logged(said)) << breakage_log();
}

// The page's CGI program can start no thread (its user's process limit
// reached, as under `ulimit -u` or systemd's TasksMax when many pages run at
// once): no name is looked up without the page's deadline. The page waits
// for threads until then, ends with the name unknown (down), and the
// breakage log says why; the name server, which never answers, is not asked.
TEST_F(Names, PageWithoutThreadsEndsAtItsNamesDeadline) {
  TQ_NEED(tqtest::cannot_limit_processes());
  ASSERT_TRUE(world_->serve("never"));
  world_->files("", "hosts: files dns\n", tqtest::hosts_file(true));
  configure("[silent.test]\nostype=linux\n[127.0.0.1]\nostype=linux\n");
  serve_without_threads();
  main_index_ends_at_the_deadline("silent.test");
  const std::string said = std::string("tqshow: WARNING: could not look up silent.test: no thread "
                                       "could be started (") + std::strerror(EAGAIN) + ")";
  EXPECT_TRUE(logged(said)) << breakage_log();
  EXPECT_TRUE(world_->queries()["silent.test"].empty());
}

}  // namespace
}  // namespace tq::show::testing
