// The runners: argument vectors behind the prefix, log lines, time limits,
// the unsupported-OS end, and whole hosts replayed through the fake remote
// shell.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/compiler_bugs.h"
#include "common/log/log.h"
#include "common/proc/proc.h"
#include "fixture.h"
#include "gather/collectors/collectors.h"
#include "tests/support/processes.h"

namespace tq::collectors {
namespace {

namespace fs = std::filesystem;

class LogCapture {
 public:
  LogCapture() {
    path_ = fs::temp_directory_path() / ("tqcoll_log_" + std::to_string(getpid()));
    fs::remove(path_);
    saved_ = Log::get().file;
    Log::get().file = path_.string();
  }
  ~LogCapture() {
    Log::get().file = saved_;
    fs::remove(path_);
  }
  // Messages without their date part.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(path_);
    for (std::string l; std::getline(in, l);) {
      size_t at = l.find(": ");
      out.push_back(at == std::string::npos ? l : l.substr(at + 2));
    }
    return out;
  }

 private:
  fs::path path_;
  std::string saved_;
};

struct Call {
  std::vector<std::string> argv;
  double timeout;
};

class FakeRunner : public CommandRunner {
 public:
  std::vector<Call> calls;
  std::map<std::string, CommandOutput> outputs;  // by argv joined with blanks
  CommandOutput run(const std::vector<std::string>& argv, double timeout) override {
    calls.push_back({argv, timeout});
    std::string key;
    for (const auto& a : argv) key += (key.empty() ? "" : " ") + a;
    auto it = outputs.find(key);
    if (it != outputs.end()) return it->second;
    return {true, "no output", ""};
  }
};

class WithFakeRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    set_command_runner(&runner);
    begin_host();
  }
  void TearDown() override { set_command_runner(nullptr); }
  FakeRunner runner;
};

RemotePrefix remote(const std::string& host) { return {{"rsh", host}, "rsh " + host + " ", true}; }

TEST_F(WithFakeRunner, ArgvBehindPrefixAndTimeLimits) {
  LogCapture log;
  ps(RemotePrefix{});
  uptime(remote("db1"), nullptr);
  Map cpu, sw, pg, ld;
  sar(OsType("linux"), RemotePrefix{}, 7, &cpu, nullptr, &sw, &pg, &ld);
  sar(OsType("solaris"), RemotePrefix{}, 2, &cpu, nullptr, &sw, &pg, &ld);
  vmstat(OsType("aix"), remote("a1"), 10, &cpu, &pg);
  // Solaris sar asks for the page size; vmstat without output does not.
  ASSERT_EQ(runner.calls.size(), 6u);
  EXPECT_EQ(runner.calls[0].argv, (std::vector<std::string>{"/usr/bin/ps", "-e"}));
  EXPECT_EQ(runner.calls[1].argv,
            (std::vector<std::string>{"rsh", "db1", "env", "LC_ALL=C", "/usr/bin/uptime"}));
  EXPECT_EQ(runner.calls[2].argv, (std::vector<std::string>{"/usr/bin/sar", "-BquWw", "4", "2"}));
  EXPECT_DOUBLE_EQ(runner.calls[2].timeout, 8 + 60);
  EXPECT_EQ(runner.calls[3].argv, (std::vector<std::string>{"/usr/bin/sar", "-ubwpgmr", "1", "2"}));
  EXPECT_EQ(runner.calls[4].argv, (std::vector<std::string>{"/usr/bin/pagesize"}));
  EXPECT_EQ(runner.calls[5].argv, (std::vector<std::string>{"rsh", "a1", "env", "LC_ALL=C",
                                                            "/usr/bin/vmstat", "10", "2"}));
  // Empty output: whole-output collectors log, pipe collectors do not.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ERROR: /usr/bin/ps -e: no output",
                             "ERROR: rsh db1 env LC_ALL=C /usr/bin/uptime: no output",
                             "ERROR: /usr/bin/pagesize: no output",
                             "ERROR: rsh a1 env LC_ALL=C /usr/bin/vmstat 10 2: no output"}));
  EXPECT_EQ(runner.calls[5].argv.back(), "2");
}

TEST_F(WithFakeRunner, FailuresLeaveValuesEmpty) {
  LogCapture log;
  runner.outputs["/usr/bin/sar -ubwpgmr 5 2"] = {false, "No such file or directory", ""};
  runner.outputs["/bin/df -k"] = {true, "", fixture("linux", "df_k_wrapped.txt")};
  runner.outputs["/bin/df -i"] = {false, "no answer within 60 s", ""};
  Map cpu{{"user", "1"}}, io, sw, pg, fss;
  SarResult r = sar(OsType("solaris"), RemotePrefix{}, 10, &cpu, &io, &sw, &pg, nullptr);
  EXPECT_FALSE(r.cswitch || r.msg || r.sem || r.memfree);
  EXPECT_EQ(cpu, (Map{{"user", "1"}}));
  df(OsType("linux"), RemotePrefix{}, &fss);
  // The first listing's entries stay, without an inode part.
  EXPECT_EQ(fss, (Map{{"/", "7063480:4352576"}, {"/boot", "101086:83487"}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "ERROR: /usr/bin/sar -ubwpgmr 5 2: No such file or directory",
                             "ERROR: /bin/df -i: no answer within 60 s"}));
  // sar could not run: no pagesize call either.
  EXPECT_EQ(runner.calls.size(), 3u);
}

// A mount point of fss that df's whole listing lacks (GNU df lists one
// mount point per device: a bind mount is not there) is asked for by name
// in one more run, and for inodes in a second listing of the names the
// first showed mounted (aix's df gives both in one line); linux's df in
// the POSIX form that every df there takes. Only a line whose mount point
// is the asked name counts; df's status for a name that is not there is
// no ERROR, and behind a remote shell a name is one shell word.
TEST_F(WithFakeRunner, MissingMountPointsAreAskedForByName) {
  auto listed = [](const std::string& text, int status = 0) {
    CommandOutput o;
    o.ok = true;
    o.text = text;
    o.exit_status = status;
    o.reason = status ? "exit status " + std::to_string(status) : "no output";
    o.stderr_line = status ? "df: cannot access: No such file or directory" : "";
    return o;
  };
  const std::string sol_head = "Filesystem            kbytes    used   avail capacity  Mounted on\n";
  const std::string aix_head =
      "Filesystem    512-blocks      Used      Free %Used    Iused    Ifree %Iused Mounted on\n";
  const struct {
    const char* os;
    RemotePrefix prefix;
    std::vector<std::pair<std::string, std::string>> listings;  // argv, fixture
    std::vector<std::string> wanted;
    std::vector<std::pair<std::string, CommandOutput>> named;   // the runs expected
    Map fss, others;                                             // of the wanted names
  } cases[] = {
      {"linux", RemotePrefix{},
       {{"/bin/df -k", "df_k_wrapped.txt"}, {"/bin/df -i", "df_i_wrapped.txt"}},
       {"/srv/www", "/", "/opt/trelvix", "/run/vol", "/gone", "/srv/www", "/boot/efi"},
       {{"/bin/df -P -k /srv/www /opt/trelvix /run/vol /gone /boot/efi",
         listed(fixture("linux", "df_Pk_named.txt"), 1)},
        {"/bin/df -P -i /srv/www /boot/efi", listed(fixture("linux", "df_Pi_named.txt"))}},
       {{"/srv/www", "1000000:999000:65536:65000"},
        {"/", "7063480:4352576:1823744:1723744"},  // of the whole listing
        {"/boot/efi", "523248:517080:0:0"}},
       {{"/run/vol", "tmpfs"}}},
      // None of the names is a mount point: no inode run.
      {"linux", remote("old6"),
       {{"rsh old6 env LC_ALL=C /bin/df -k", "df_k_wrapped.txt"},
        {"rsh old6 env LC_ALL=C /bin/df -i", "df_i_wrapped.txt"}},
       {"/opt/trelvix"},
       {{"rsh old6 env LC_ALL=C /bin/df -P -k /opt/trelvix",
         listed("Filesystem         1024-blocks      Used Available Capacity Mounted on\n"
                "/dev/mapper/VolGroup00-LogVol00   7063480   2346284   4352576      36% /\n")}},
       {},
       {}},
      // Nothing missing: no run more.
      {"linux", RemotePrefix{},
       {{"/bin/df -k", "df_k_wrapped.txt"}, {"/bin/df -i", "df_i_wrapped.txt"}},
       {"/", "/boot", "/dev/shm"},
       {},
       {{"/", "7063480:4352576:1823744:1723744"}, {"/boot", "101086:83487:26104:26064"}},
       {{"/dev/shm", "none"}}},
      {"solaris", remote("sun1"),
       {{"rsh sun1 env LC_ALL=C /usr/xpg4/bin/df -k", "df_k.txt"},
        {"rsh sun1 env LC_ALL=C /usr/xpg4/bin/df -t", "df_t.txt"}},
       {"/export/vol", "/mnt/it's", "/opt/x"},
       {{"rsh sun1 env LC_ALL=C /usr/xpg4/bin/df -k /export/vol '/mnt/it'\\''s' /opt/x",
         listed(sol_head +
                "/dev/dsk/c0t1d0s0    2000000 1000000  950000    52%    /export/vol\n"
                "/dev/dsk/c0t0d0s0    4130238 2974870 1114066    73%    /\n"
                "/dev/dsk/c0t0d0s0    4130238 2974870 1114066    73%    /\n",
                2)},
        {"rsh sun1 env LC_ALL=C /usr/xpg4/bin/df -t /export/vol",
         listed("/export/vol        (/dev/dsk/c0t1d0s0 ):  1900000 blocks   90000 files\n"
                "                                  total:  4000000 blocks  100000 files\n")}},
       {{"/export/vol", "2000000:950000:100000:10000"}},
       {}},
      // None of the names is a mount point: no inode run.
      {"solaris", RemotePrefix{},
       {{"/usr/xpg4/bin/df -k", "df_k.txt"}, {"/usr/xpg4/bin/df -t", "df_t.txt"}},
       {"/opt/x"},
       {{"/usr/xpg4/bin/df -k /opt/x",
         listed(sol_head + "/dev/dsk/c0t0d0s0    4130238 2974870 1114066    73%    /\n")}},
       {},
       {}},
      {"unixware", RemotePrefix{},
       {{"/usr/bin/df -k", "df_k.txt"}, {"/usr/bin/df -i", "df_i.txt"}},
       {"/vol"},
       {{"/usr/bin/df -k /vol",
         listed("filesystem          kbytes   used     avail    capacity  mounted on\n"
                "/dev/vol            300000   100000   200000   33%       /vol\n")},
        {"/usr/bin/df -i /vol",
         listed("Mount Dir  Filesystem          iused   ifree  itotal %iused\n"
                "/vol       /dev/vol            10      990    1000    1%\n")}},
       {{"/vol", "300000:200000:1000:990"}},
       {}},
      {"aix", remote("aix1"),
       {{"rsh aix1 env LC_ALL=C /usr/bin/df -v", "df_v.txt"}},
       {"/data2", "/x"},
       {{"rsh aix1 env LC_ALL=C /usr/bin/df -v /data2 /x",
         listed(aix_head +
                "/dev/lv02        2097152   1048576   1048576   50%      100      900    10% /data2\n"
                "/dev/hd4          262144    123456       998   48%       40       60     8% /\n")}},
       {{"/data2", "1048576:524288:1000:900"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.os) + " " + c.wanted.front());
    LogCapture log;
    runner.calls.clear();
    runner.outputs.clear();
    for (const auto& [argv, file] : c.listings) runner.outputs[argv] = listed(fixture(c.os, file));
    for (const auto& [argv, out] : c.named) runner.outputs[argv] = out;
    Map fss, others;
    EXPECT_TRUE(df(OsType(c.os), c.prefix, &fss, &others, c.wanted));
    std::vector<std::string> ran;
    for (size_t i = c.listings.size(); i < runner.calls.size(); ++i) {
      std::string key;
      for (const auto& a : runner.calls[i].argv) key += (key.empty() ? "" : " ") + a;
      ran.push_back(key);
    }
    std::vector<std::string> want_ran;
    for (const auto& [argv, out] : c.named) want_ran.push_back(argv);
    EXPECT_EQ(ran, want_ran);
    Map got_fss, got_others;
    for (const std::string& m : c.wanted) {
      if (fss.count(m)) got_fss[m] = fss[m];
      if (others.count(m)) got_others[m] = others[m];
    }
    EXPECT_EQ(got_fss, c.fss);
    EXPECT_EQ(got_others, c.others);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
  }
}

TEST_F(WithFakeRunner, DroppedNamesAreWarned) {
  LogCapture log;
  std::string text = fixture("linux", "netstat_nettools2.txt");
  text += "eth1=x           1500      100      0      0 0           100      0      0      0 BMRU\n";
  runner.outputs["/bin/netstat -i"] = {true, "", text};
  Map ifs;
  netstat(OsType("linux"), RemotePrefix{}, &ifs);
  EXPECT_EQ(ifs.count("eth1=x"), 0u);
  EXPECT_EQ(ifs.at("eth0:1"), "100:100:0:0");  // an alias is a name like any other
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "WARNING: netstat(): interface name 'eth1=x' holds ',', '=' or white space; skipped");
}

TEST(CollectorOs, UnsupportedOsEndsThePass) {
  struct Case {
    const char* os;
    void (*call)();
    const char* message;
  };
  const Case cases[] = {
      {"hpux", [] { Map m; df(OsType("hpux"), RemotePrefix{}, &m); }, "df(): unsupported OS 'hpux'"},
      {"aix", [] { sar(OsType("aix"), RemotePrefix{}, 10, nullptr, nullptr, nullptr, nullptr, nullptr); },
       "sar(): unsupported OS 'aix'"},
      {"solaris", [] { iostat(OsType("solaris"), RemotePrefix{}, 10); }, "iostat(): unsupported OS 'solaris'"},
      {"hpux", [] { Map m; netstat(OsType("hpux"), RemotePrefix{}, &m); }, "netstat(): unsupported OS 'hpux'"},
      {"hpux", [] { memsize(OsType("hpux"), RemotePrefix{}); }, "memsize(): unsupported OS 'hpux'"},
      {"hpux", [] { Map m; swap(OsType("hpux"), RemotePrefix{}, &m); }, "swap(): unsupported OS 'hpux'"},
  };
  for (const auto& c : cases) {
    FakeRunner runner;  // nothing may run before the end
    set_command_runner(&runner);
    LogCapture log;
    // A fatal end exits with the status of the last command that failed:
    // none of this test's, whatever an earlier test of the process ran.
    Log::get().error_status = 1;
    EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1), "") << c.message;
    set_command_runner(nullptr);
    EXPECT_TRUE(runner.calls.empty());
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty()) << c.message;
    EXPECT_EQ(lines.back(), std::string("ERROR: ") + c.message);
  }
  // vmstat and top serve their OS types only and never end the pass.
  EXPECT_FALSE(vmstat(OsType("linux"), RemotePrefix{}, 10, nullptr, nullptr).cswitch);
}

// The real runner: no shell, LC_ALL=C, a time limit, a missing command.
TEST(RealRunner, EnvironmentTimeoutAndMissingCommand) {
  LogCapture log;
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  RemotePrefix sh{{"/bin/sh", "-c",
                   "test \"$LC_ALL\" = C && echo ' 10:00  up 7 min,  1 user,'", "sh"},
                  "sh "};
  auto r = uptime(sh, nullptr);
  unsetenv("LC_ALL");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->seconds, "420");

  // A command past its time limit: one ERROR line that names the host (this
  // machine's prefix names none), and the host's other commands are
  // skipped until the next host begins.
  begin_host("web1");
  set_command_timeout(1);
  RemotePrefix slow{{"/bin/sh", "-c", "sleep 5; echo ' up 7 min,  1 user'", "sh"}, "slow "};
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(uptime(slow, nullptr));
  EXPECT_FALSE(ps(slow));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  set_command_timeout(60);
  begin_host();

  Map m;
  top(OsType("unixware"), RemotePrefix{{"/nonexistent/remsh"}, "/nonexistent/remsh "}, &m, &m, &m);
  EXPECT_TRUE(m.empty());
  // A remote shell that is not there is named as the program missing.
  top(OsType("unixware"), RemotePrefix{{"nosuchremsh", "web1"}, "nosuchremsh web1 ", true}, &m, &m, &m);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ERROR: [web1] /bin/sh -c sleep 5; echo ' up 7 min,  1 user' sh "
                      "/usr/bin/uptime: no answer within 1 s; the host's remaining commands are "
                      "skipped in this pass");
  EXPECT_EQ(lines[1], "ERROR: /nonexistent/remsh /usr/local/bin/top -n -d 3 -s 1 1: could not "
                      "start /nonexistent/remsh: No such file or directory");
  EXPECT_EQ(lines[2], "ERROR: nosuchremsh web1 env LC_ALL=C /usr/local/bin/top -n -d 3 -s 1 1: "
                      "could not start nosuchremsh: No such file or directory; the host's "
                      "remaining commands are skipped in this pass");
}

// Without PATH in the command environment the system's default path is
// searched, as execvp does; an empty PATH entry still means ".".
// A failing command's line ends with the last line it wrote to standard
// error, escaped and cut at 200 characters.
TEST(RealRunner, FailureEndsWithTheLastLineOfStandardError) {
  const struct {
    const char* script;
    std::string reason;
  } cases[] = {
      {"echo first >&2; printf 'Permission denied\\001 (publickey).\\n\\n' >&2; exit 255",
       "exit status 255: Permission denied\\x01 (publickey)."},
      {"printf 'no line end' >&2; exit 1", "exit status 1: no line end"},
      {"printf '%0300d\\n' 0 >&2; exit 1", "exit status 1: " + std::string(200, '0')},
      {"exit 2", "exit status 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    LogCapture log;
    begin_host();
    EXPECT_FALSE(uptime(RemotePrefix{{"/bin/sh", "-c", c.script, "sh"}, "sh "}, nullptr));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: /bin/sh -c " + std::string(c.script) +
                                                    " sh /usr/bin/uptime: " + c.reason});
  }
}

// With SIGCHLD ignored the kernel reaps the command and its status is lost
// (a program resets it first; this is the runner's own answer): no
// reading, one line that says why, never a success.
TEST(RealRunner, StatusThatCannotBeReadIsAFailure) {
  LogCapture log;
  begin_host();
  const RemotePrefix sh{{"/bin/sh", "-c", "echo ' 10:00  up 7 min,  1 user,'; exit 3", "sh"},
                        "sh "};
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &saved);
  const auto r = uptime(sh, nullptr);
  ::sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_FALSE(r);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"ERROR: /bin/sh -c echo ' 10:00  up 7 min,  1 user,'; exit 3 "
                                     "sh /usr/bin/uptime: its exit status could not be read: No "
                                     "child processes"});
}

// A command that has ended while something it started still holds its
// output: its reading stands, the host's other commands still run, and what
// it left behind is ended at the command's limit, with one WARNING.
TEST(RealRunner, OutputHeldByWhatTheCommandLeftRunning) {
  LogCapture log;
  begin_host("web1");
  set_command_timeout(2);
  RemotePrefix lingering{
      {"/bin/sh", "-c", "echo ' 10:00  up 7 min,  1 user,'; sleep 600 & echo $! >&2", "sh"}, "sh "};
  RemotePrefix next{{"/bin/sh", "-c", "echo ' 10:00  up 9 min,  2 users,'", "sh"}, "sh "};
  std::optional<UptimeResult> first, second;
  testing::internal::CaptureStderr();
  first = uptime(lingering, nullptr);
  second = uptime(next, nullptr);
  const std::string said = testing::internal::GetCapturedStderr();
  set_command_timeout(60);
  begin_host();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seconds, "420");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->users, "2");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "WARNING: [web1] /bin/sh -c echo ' 10:00  up 7 min,  1 user,'; sleep 600 & echo "
                "$! >&2 sh /usr/bin/uptime: what it left running in its process group kept it "
                "waiting to its limit of 2 s; ended 1 process"});
  // The pid went to standard error, which passes it on as a line of ours.
  const size_t at = said.find("tqgather: web1: ");
  ASSERT_NE(at, std::string::npos) << said;
  const pid_t left = std::atoi(said.c_str() + at + 16);
  ASSERT_GT(left, 0) << said;
  EXPECT_TRUE(tqtest::ended_within(left, 10));
}

TEST(RealRunner, DefaultSearchPath) {
  LogCapture log;
  begin_host();
  const char* saved = std::getenv("PATH");
  std::string old = saved ? saved : "";
  RemotePrefix sh{{"sh", "-c", "echo ' 10:00  up 7 min,  1 user,'", "sh"}, "sh "};
  ::unsetenv("PATH");
  auto without = uptime(sh, nullptr);
  ::setenv("PATH", "/nonexistent", 1);
  auto elsewhere = uptime(sh, nullptr);
  ::setenv("PATH", old.c_str(), 1);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->users, "1");
  EXPECT_FALSE(elsewhere);
  EXPECT_NE(default_path().find("/bin"), std::string::npos);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR: sh -c echo ' 10:00  up 7 min,  1 user,' sh /usr/bin/uptime: could "
                      "not start sh: No such file or directory");
}

// Whole hosts replayed through tools/fakeremsh, in the order the pass uses.
class FakeRemsh : public ::testing::Test {
 protected:
  RemotePrefix host(const std::string& os, const std::string& name) {
    begin_host();
    cmdlog_ = fs::temp_directory_path() / ("tqcoll_cmds_" + std::to_string(getpid()));
    fs::remove(cmdlog_);
    std::string sh = std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh";
    std::string dir = std::string(TQ_FIXTURES) + "/" + os;
    return {{sh, "--dir", dir, "--log", cmdlog_.string(), name, "LANG=C"},
            sh + " --dir " + dir + " --log " + cmdlog_.string() + " " + name + " LANG=C", true};
  }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    std::ifstream in(cmdlog_);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    fs::remove(cmdlog_);
    return out;
  }
  fs::path cmdlog_;
};

TEST_F(FakeRemsh, SolarisHost) {
  LogCapture log;
  RemotePrefix p = host("solaris", "sun1");
  Map load, swp, cpu, io, swapping, paging, ifs, fss;
  auto up = uptime(p, &load);
  auto np = ps(p);
  auto mem = memsize(OsType("solaris"), p);
  swap(OsType("solaris"), p, &swp);
  SarResult s = sar(OsType("solaris"), p, 10, &cpu, &io, &swapping, &paging, nullptr);
  netstat(OsType("solaris"), p, &ifs);
  df(OsType("solaris"), p, &fss);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->seconds, "1047840");
  EXPECT_EQ(np, "3");
  EXPECT_EQ(mem, "1048576");
  EXPECT_EQ(swp.at("total"), "1049311.5");
  EXPECT_EQ(s.memfree, "2000");  // 250 pages of 8 KB
  EXPECT_EQ(s.cswitch, "345");
  EXPECT_EQ(ifs.at("hme0"), "98765:54321:2:1");
  EXPECT_EQ(fss.at("/"), "4130238:1114066:499200:80678");
  EXPECT_TRUE(log.lines().empty());
  // Each command reaches the remote side behind env(1) in the C locale.
  std::vector<std::string> want;
  for (const char* cmd : {"/usr/bin/uptime", "/usr/bin/ps -e", "/usr/sbin/prtconf",
                          "/usr/sbin/swap -l", "/usr/bin/sar -ubwpgmr 5 2", "/usr/bin/pagesize",
                          "/usr/bin/netstat -i", "/usr/xpg4/bin/df -k", "/usr/xpg4/bin/df -t"})
    want.push_back(std::string("sun1 env LC_ALL=C ") + cmd);
  EXPECT_EQ(commands(), want);
}

TEST_F(FakeRemsh, AixHostAndMissingCommand) {
  LogCapture log;
  RemotePrefix p = host("aix", "aix1");
  Map load, mem, swp, cpu, paging, ifs, fss;
  uptime(p, &load);
  auto np = ps(p);  // no fixture: the fake shell fails like a missing command
  top(OsType("aix"), p, nullptr, &mem, &swp);
  VmstatResult v = vmstat(OsType("aix"), p, 10, &cpu, &paging);
  IoPair io = iostat(OsType("aix"), p, 10);
  netstat(OsType("aix"), p, &ifs);
  df(OsType("aix"), p, &fss);
  EXPECT_EQ(load.at("m1"), "1.25");
  EXPECT_FALSE(np);
  EXPECT_EQ(mem.at("total"), "2097152");
  EXPECT_EQ(v.memfree, "56000");  // 7000 pages of 8 KB
  EXPECT_EQ(cpu.at("wio"), "4");
  EXPECT_EQ(io.read, "5016.50");
  EXPECT_EQ(ifs.at("lo0"), "4323:4323:0:0");
  EXPECT_EQ(fss.at("/data"), "524288:262144:10000:9000");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The line ends with what the command said on standard error.
  EXPECT_EQ(lines[0], "ERROR: " + p.text +
                          " env LC_ALL=C /usr/bin/ps -e: exit status 127: fakeremsh: aix1: "
                          "/usr/bin/ps: not found");
  EXPECT_EQ(commands().size(), 8u);  // pagesize after vmstat
}

TEST_F(FakeRemsh, UnixwareHost) {
  RemotePrefix p = host("unixware", "uw1");
  Map load, mem, swp, cpu, io, swapping, paging, ifs, fss;
  top(OsType("unixware"), p, &load, &mem, &swp);
  auto total = memsize(OsType("unixware"), p);
  swap(OsType("unixware"), p, &swp);
  SarResult s = sar(OsType("unixware"), p, 10, &cpu, &io, &swapping, &paging, nullptr);
  netstat(OsType("unixware"), p, &ifs);
  df(OsType("unixware"), p, &fss);
  EXPECT_EQ(load, (Map{{"m1", "0.15"}, {"m5", "0.10"}}));
  EXPECT_EQ(total, "262144");
  EXPECT_EQ(swp.at("free"), "786800");  // swap -l replaces top's figures
  EXPECT_EQ(s.memfree, "4000");
  EXPECT_EQ(paging.at("in"), "5.50");
  EXPECT_EQ(ifs.at("net0"), "5100:6100:1:2");
  EXPECT_EQ(fss.at("/stand"), "40000:20000:1000:900");
  auto cmds = commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0], "uw1 env LC_ALL=C /usr/local/bin/top -n -d 3 -s 1 1");
}

// A host that lists too much: one command's output is kept up to 4 MiB and
// one field up to 1024 entries; each cut is one line per host and command.
TEST_F(WithFakeRunner, FloodsAreCutAndLoggedOncePerHostAndCommand) {
  const std::string head =
      "Kernel Interface table\n"
      "Iface MTU RX-OK RX-ERR RX-DRP RX-OVR TX-OK TX-ERR TX-DRP TX-OVR Flg\n";
  auto listing = [&](int n) {
    std::string t = head;
    TQ_GCC_PR105329_BEGIN
    for (int i = 0; i < n; ++i) t += "e" + std::to_string(i) + " 1500 1 2 0 0 3 4 0 0 BMRU\n";
    TQ_GCC_PR105329_END
    return t;
  };
  const std::string big = listing(1100) + std::string(5 << 20, '\n');  // 5 MiB of empty lines behind
  const struct {
    const char* name;
    std::string output;
    size_t entries;
    std::vector<std::string> lines;  // per host, whatever the calls
  } cases[] = {
      {"small", listing(3), 3, {}},
      {"exactly 1024 entries", listing(1024), 1024, {}},
      {"1100 entries", listing(1100), 1024,
       {"WARNING: netstat(): more than 1024 interfaces listed, 76 left out"}},
      {"more than 4 MiB", big, 1024,
       {"WARNING: rsh db1 /bin/netstat: output cut at 4194304 bytes, " +
            std::to_string(big.size() - (4 << 20)) + " more dropped",
        "WARNING: netstat(): more than 1024 interfaces listed, 76 left out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner.outputs["rsh db1 env LC_ALL=C /bin/netstat -i"] = {true, "", c.output};
    for (int host = 0; host < 2; ++host) {
      LogCapture log;
      begin_host();
      std::vector<std::string> want;
      for (int call = 0; call < 2; ++call) {  // the same command twice on one host
        Map ifs;
        netstat(OsType("linux"), remote("db1"), &ifs);
        EXPECT_EQ(ifs.size(), c.entries);
        for (const auto& l : c.lines)
          if (call == 0 || l.find("output cut") == std::string::npos) want.push_back(l);
      }
      EXPECT_EQ(log.lines(), want);
    }
  }
}

}  // namespace
}  // namespace tq::collectors
