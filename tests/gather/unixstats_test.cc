// The host sampling pass: prefix words, collector order per OS type, the
// Linux windows, the record line and its append.
#include "gather/core/unixstats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "gather/collectors/collectors.h"
#include "gather/collectors/run.h"
#include "gather/core/unixrrd.h"
#include "tests/common/rrdcheck.h"
#include "tests/gather/unix_record_builder.h"

namespace {

// A record appended where the host has no RRD file to judge the clock by:
// a verdict at its time that refuses nothing.
std::string append_unjudged(const std::string& month, const tq::UnixSample& s, long t) {
  tq::FilesAhead none;
  none.now = t;
  return tq::append_unix_record(month, s, t, none);
}

// unix_stats as a pass calls it: the month file's directory held open, the
// verdict on the clock made there.
std::string unix_stats_in(const tq::HostSettings& host, const std::string& month,
                          const std::string& interval, const std::string& rcmd) {
  // The path must contain a slash. With "/tmp/x/202311.csv" this opens "/tmp/x", but with a bare
  // file name rfind gives npos and the file name itself would be taken for the directory.
  const std::string dir = month.substr(0, month.rfind('/'));
  // The descriptor is owned by this frame, so it stays valid until unix_stats has returned; the
  // callee gets only the raw number.
  const tq::Fd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  tq::FilesAhead judged;
  return tq::unix_stats(host, month, interval, rcmd, nullptr, nullptr, held.get(), judged);
}

namespace col = tq::collectors;

// A host's settings with the OS type the case samples by.
tq::HostSettings os_settings(const tq::Config& cfg, const char* host, const char* os) {
  // The type passed in replaces whatever ostype the config section gave, so a test can use a bare
  // section such as "[web1]" and still choose its collectors.
  tq::HostSettings h = tq::read_host_settings(cfg, host);
  h.ostype = tq::OsType(os);
  return h;
}

constexpr long kT = 1700000000;  // 14/11/23 22:13:20 UTC


// Serves canned outputs per command (the words after the prefix) and keeps
// the order in which commands were asked for.
class FakeRunner : public col::CommandRunner {
 public:
  // prefix_words is how many leading argv words to drop before matching: 2 for "rsh web1", 0 for
  // the "-" prefix, which adds no words at all.
  explicit FakeRunner(size_t prefix_words) : skip_(prefix_words) {}
  // The installed runner is a raw pointer to this object, so it has to be withdrawn before the
  // object dies. Keep one fake alive at a time: destroying any of them clears whichever is
  // installed.
  ~FakeRunner() override { col::set_command_runner(nullptr); }
  void install() { col::set_command_runner(this); }
  // Outputs queue up per command and are handed out in the order served; the last one is kept and
  // repeated for every later call.
  void serve(const std::string& cmd, std::string out) { outputs_[cmd].push_back(std::move(out)); }
  // Takes "<cmd>#<n>" with n counted from 0, so "/usr/bin/iostat#1" fails the second call. Only
  // the front entry is compared in run(), so failures must be registered in the order they will
  // happen.
  void fail(const std::string& cmd) { failing_.push_back(cmd); }
  col::CommandOutput run(const std::vector<std::string>& argv, double) override {
    std::string cmd;
    for (size_t i = skip_; i < argv.size(); ++i) cmd += (cmd.empty() ? "" : " ") + argv[i];
    calls.push_back(cmd);
    col::CommandOutput o;
    // Indexing creates an empty queue for a command nobody served; such a call still ends with ok
    // set and empty text, unlike a registered failure, which leaves ok unset.
    auto& q = outputs_[cmd];
    // The count is read before it is raised, which is what makes the call numbers start at 0.
    if (!failing_.empty() && failing_.front() == cmd + "#" + std::to_string(count_[cmd])) {
      failing_.erase(failing_.begin());
      ++count_[cmd];
      o.reason = "No such file or directory";
      return o;
    }
    ++count_[cmd];
    o.ok = true;
    if (!q.empty()) {
      o.text = q.front();
      // Popping only while another output waits is what makes a single serve() answer every call.
      if (q.size() > 1) q.pop_front();
    } else {
      o.reason = "no output";
    }
    return o;
  }
  std::vector<std::string> calls;

 private:
  size_t skip_;
  std::map<std::string, std::deque<std::string>> outputs_;
  std::map<std::string, int> count_;
  std::vector<std::string> failing_;  // "<cmd>#<n>": the n-th call fails
};

// The log capture writes inside the scratch directory, so dir must stay declared before log:
// members are built in declaration order and destroyed in reverse.
class UnixStatsTest : public ::testing::Test {
 protected:
  tqtest::ScratchDir dir;
  tqtest::LogCapture log{dir / "log"};
  // Record dates are local time; pin the zone for these tests only.
  void SetUp() override {
    // The value is copied into old_tz_ before TZ is overwritten, since setenv may invalidate the
    // pointer getenv returned. The flag keeps an unset TZ apart from one set to an empty string.
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) old_tz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // TZ belongs to the whole process, so it is put back or removed, and tzset makes the C library
  // read it again before other tests run.
  void TearDown() override {
    if (had_tz_) ::setenv("TZ", old_tz_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

// The gatherer's prefix for a host without remuser and remenv.
tq::RemotePrefix plain_prefix(const char* rcmd, const char* host) {
  return tq::remote_prefix(rcmd, "", host, "", nullptr).prefix;
}

// ------------------------------------------------------------------- order --

TEST_F(UnixStatsTest, CollectorsRunInTheirOrderPerOsType) {
  // An interval of 10 appears as "5 2" for sar and "10 2" for vmstat and iostat. On linux, iostat
  // and the two IPC tables are read at both ends of the pass: iostat is outermost, so its window
  // encloses the IPC one.
  const struct {
    const char* os;
    std::vector<std::string> calls;
  } cases[] = {
      {"unixware",
       {"/usr/bin/uptime", "/usr/bin/ps -e", "/usr/local/bin/top -n -d 3 -s 1 1", "/sbin/memsize -a",
        "/usr/sbin/swap -l", "/usr/bin/sar -ubwpgmr 5 2", "/usr/ucb/pagesize", "/usr/bin/netstat -i",
        "/usr/bin/df -k", "/usr/bin/df -i"}},
      {"solaris",
       {"/usr/bin/uptime", "/usr/bin/ps -e", "/usr/sbin/prtconf", "/usr/sbin/swap -l",
        "/usr/bin/sar -ubwpgmr 5 2", "/usr/bin/pagesize", "/usr/bin/netstat -i",
        "/usr/xpg4/bin/df -k", "/usr/xpg4/bin/df -t"}},
      {"aix",
       {"/usr/bin/uptime", "/usr/bin/ps -e", "/usr/local/bin/top -n -d 3 -s 1 1",
        "/usr/bin/vmstat 10 2", "/usr/bin/iostat -d 10 2", "/usr/bin/netstat -i", "/usr/bin/df -v"}},
      {"linux",
       {"/usr/bin/iostat", "cat /proc/sysvipc/sem", "cat /proc/sysvipc/msg", "/usr/bin/uptime",
        "cat /proc/meminfo", "cat /proc/meminfo", "/usr/bin/sar -BquWw 5 2", "/bin/netstat -i",
        "/bin/df -k", "/bin/df -i", "cat /proc/sysvipc/sem", "cat /proc/sysvipc/msg",
        "/usr/bin/iostat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os);
    FakeRunner fake(2);
    fake.install();
    // The clock never moves and no output is served, so this case checks only which commands are
    // asked for and in what order.
    auto s = tq::collect_unix_sample(tq::OsType(c.os), plain_prefix("rsh", "web1"), 10,
                                     [] { return kT; });
    ASSERT_TRUE(s.has_value());
    // Commands that print nothing for the pipe readers (sar) still parse;
    // memory pages and page size are read only when sar gave a page count.
    std::vector<std::string> want;
    for (const auto& call : c.calls) want.push_back("env LC_ALL=C " + call);
    std::vector<std::string> got = fake.calls;
    // No sar output is served here, so whether a page size call occurs is left out of the
    // comparison. Removing matches from both lists keeps the order of the rest.
    auto drop_pagesize = [](std::vector<std::string>& v) {
      v.erase(std::remove_if(v.begin(), v.end(),
                             [](const std::string& x) { return x.find("pagesize") != std::string::npos; }),
              v.end());
    };
    drop_pagesize(want);
    drop_pagesize(got);
    EXPECT_EQ(got, want);
  }
  // An unknown OS type gives no sample at all, which differs from a sample whose values are all
  // blank.
  EXPECT_FALSE(tq::collect_unix_sample(tq::OsType("hpux"), plain_prefix("-", "h"), 10).has_value());
}

// The same order seen from outside: a remote shell stand-in that logs each
// command line it is given, run for real (no local shell in between).
TEST_F(UnixStatsTest, RemoteShellGetsEachCommandAsWords) {
  std::string shell = dir / "remsh";
  std::string seen = dir / "seen";
  {
    std::ofstream f(shell);
    // printf reuses its format for each argument, so every word ends in "|" and the echo closes
    // the line: one line per command, with word boundaries visible.
    f << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << seen << "'\necho >> '" << seen << "'\n";
  }
  ::chmod(shell.c_str(), 0755);
  auto cfg = tq::parse_config_text("[web1]\nremuser=ops\nremenv=X=1; touch " + (dir / "pwned") + "\n",
                                   "t.ini");
  ASSERT_TRUE(cfg.config.has_value());
  std::string month = dir / "202311.csv";
  std::string rec = unix_stats_in(os_settings(*cfg.config, "web1", "aix"), month, "2", shell);
  ASSERT_FALSE(rec.empty());
  std::ifstream in(seen);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Seven is the length of the AIX list in the order test; a command run twice or left out shows
  // here before any line is indexed.
  ASSERT_EQ(lines.size(), 7u);
  // The remote side runs each command in the C locale whatever its user's.
  std::string head = "ops@web1|X=1;|touch|" + (dir / "pwned") + "|env|LC_ALL=C|";
  // The remenv text is split at blanks only. The semicolon stays part of the word "X=1;", and
  // "touch" and the path arrive as ordinary arguments.
  EXPECT_EQ(lines[0], head + "/usr/bin/uptime|");
  EXPECT_EQ(lines[3], head + "/usr/bin/vmstat|2|2|");
  EXPECT_EQ(lines[6], head + "/usr/bin/df|-v|");
  struct stat st {};
  EXPECT_NE(::stat((dir / "pwned").c_str(), &st), 0) << "a local shell ran the remenv text";
  // Every collector failed (no output): the record is still formed and kept.
  EXPECT_EQ(tq::unix_field_count(rec), tq::kUnixFields);
  std::ifstream csv(month);
  std::string line;
  // The returned record has no line break, so it must equal the first line of the month file
  // exactly.
  ASSERT_TRUE(std::getline(csv, line));
  EXPECT_EQ(line, rec);
}

// The prefix as the remote shell receives it: the host's keys in, the
// argument vector of the fake remote shell out, or a refusal.
TEST_F(UnixStatsTest, RemoteShellArgumentVectors) {
  const std::string fake = std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh";
  const std::string pwned = dir / "pwned";
  const std::vector<std::string> tail = {"env", "LC_ALL=C", "/usr/bin/uptime"};
  // Takes its list by value, so each case gets its own copy with the tail of the first AIX
  // command, uptime, added.
  auto with_tail = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const struct {
    // The text is glued directly to the remsh value: what precedes the first line break extends
    // remsh with options, and what follows becomes further keys. A leading line break therefore
    // means no options.
    std::string keys;  // host section lines after remsh
    std::vector<std::string> argv;  // of the first command; empty: refused
    const char* refused_key;
  } cases[] = {
      {"\n", with_tail({"web1"}), nullptr},
      {" -o \"ConnectTimeout 5\" -o 'BatchMode yes'\nremuser = ops\n",
       with_tail({"-o", "ConnectTimeout 5", "-o", "BatchMode yes", "ops@web1"}), nullptr},
      {" -q\\ x\nremuser = 0\n", with_tail({"-q x", "web1"}), nullptr},
      {"\nremenv = LANG=C 'X=a b'\n", with_tail({"web1", "LANG=C", "X=a b"}), nullptr},
      {"\nremenv = X=1; touch " + pwned + "\n",
       with_tail({"web1", "X=1;", "touch", pwned}), nullptr},
      {"\nremuser = -oProxyCommand=touch " + pwned + "\n", {}, "remuser"},
      {"\nremuser = ops@evil\n", {}, "remuser"},
      {"\nremuser = a\tb\n", {}, "remuser"},
      {" -o \"open\n", {}, "remsh"},
      {"\nremenv = X='open\n", {}, "remenv"},
  };
  const std::string argv_file = dir / "argv";
  ::setenv("FAKEREMSH_ARGV", argv_file.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ::unlink(argv_file.c_str());
    // Log and argument file are both emptied per case, so the message count and the words read
    // below belong to this case alone.
    log.clear();
    auto cfg = tq::parse_config_text("[web1]\nremsh = " + fake + c.keys, "t.ini");
    ASSERT_TRUE(cfg.config.has_value());
    std::string rcmd = cfg.config->get("web1", "remsh");
    std::string rec = unix_stats_in(os_settings(*cfg.config, "web1", "aix"), dir / "m.csv", "2", rcmd);
    std::ifstream in(argv_file);
    // Only the first command's line is needed. If nothing was launched the file is absent, the
    // string stays empty, and argv ends up empty, which is what a refusal is checked by.
    std::string first;
    std::getline(in, first);
    std::vector<std::string> argv;
    // Each word is closed by the byte 0x1f, so "web1", 0x1f, "env", 0x1f gives two words. Blanks
    // inside a word survive, and an empty argument would show up as an empty word.
    for (size_t b = 0, e; (e = first.find('\x1f', b)) != std::string::npos; b = e + 1)
      argv.push_back(first.substr(b, e - b));
    if (c.refused_key) {
      EXPECT_EQ(rec, "");
      EXPECT_TRUE(argv.empty());
      auto msgs = log.messages();
      ASSERT_EQ(msgs.size(), 1u);
      // rfind with position 0 equal to 0 is a starts-with test; the rest of the message, after the
      // key name, is left open.
      EXPECT_EQ(msgs[0].rfind(std::string("ERROR: host web1 skipped: ") + c.refused_key, 0), 0u)
          << msgs[0];
    } else {
      EXPECT_EQ(argv, c.argv);
    }
    struct stat st {};
    EXPECT_NE(::stat(pwned.c_str(), &st), 0);
  }
  ::unsetenv("FAKEREMSH_ARGV");
}

// Options of the remote shell as ssh reads them (a value in its own word or
// in the option's, flags combined, "--") are never taken for the host: the
// stand-in answers with the host's own output and its log names the host.
TEST_F(UnixStatsTest, RemoteShellOptionsAreNotTheHost) {
  std::filesystem::create_directories(dir / "outputs");
  std::filesystem::create_directory_symlink(std::string(TQ_FIXTURES) + "/solaris",
                                            dir / "outputs/sun1");
  const std::string calls = dir / "calls";
  const std::string fake = std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh --dir " +
                           (dir / "outputs") + " --log " + calls;
  std::ifstream fixture(std::string(TQ_FIXTURES) + "/solaris/uptime.txt");
  const std::string uptime{std::istreambuf_iterator<char>(fixture), {}};
  const struct {
    const char* options;  // the words after ssh or rsh in remsh
    const char* remuser;
  } cases[] = {
      {"-p 2222", ""},
      {"-p2222 -o BatchMode=yes", ""},
      {"-nTp 22 -l user", ""},
      {"-l user", ""},  // rsh
      {"-4nT -oBatchMode=yes -i /keys/id_ed25519", "ops"},
      {"-vvv -F /dev/null --", ""},
  };
  col::begin_host("sun1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // The log is removed before each case so that it holds exactly one call when compared; on the
    // first pass there is nothing to remove, which is not an error.
    std::filesystem::remove(calls);
    const tq::PrefixOutcome p = tq::remote_prefix(fake + " " + c.options, c.remuser, "sun1", "", nullptr);
    ASSERT_TRUE(p.ok()) << p.error;
    const col::CommandOutput out = col::run_collector(p.prefix, {"/usr/bin/uptime"});
    EXPECT_TRUE(out.ok && !out.failed()) << out.reason << out.stderr_line;
    EXPECT_EQ(out.text, uptime);
    std::ifstream in(calls);
    // An option value such as 2222 or "user" taken for the host would appear as the first word
    // here. With remuser "ops" the expected line is the same, the bare host name.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "sun1 env LC_ALL=C /usr/bin/uptime\n");
  }
  // The streamed front() is evaluated only when the assertion fails, that is, when there is a
  // message to show.
  EXPECT_TRUE(log.messages().empty()) << log.messages().front();
}

// A host that accepts the connection and never answers costs one time
// limit, not one per command; the next host is still sampled.
TEST_F(UnixStatsTest, HungHostCostsOneTimeLimit) {
  const std::string fake = std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh --dir " +
                           TQ_FIXTURES + "/solaris --log " + (dir / "cmds");
  ::setenv("FAKEREMSH_HANG", "hung1", 1);
  // The limit is global to the process; it is set back to 60 below, before the checks, so a failed
  // assertion cannot leave the short limit to later tests.
  col::set_command_timeout(2);
  auto cfg = tq::parse_config_text("[hung1]\n[sun1]\n", "t.ini");
  auto start = std::chrono::steady_clock::now();
  std::string hung = unix_stats_in(os_settings(*cfg.config, "hung1", "solaris"), dir / "h.csv", "2", fake);
  double hung_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string fine = unix_stats_in(os_settings(*cfg.config, "sun1", "solaris"), dir / "s.csv", "2", fake);
  col::set_command_timeout(60);
  ::unsetenv("FAKEREMSH_HANG");
  // One limit (2 s) and not nine; generous for a busy machine.
  EXPECT_GE(hung_s, 2);
  // Nine Solaris commands at 2 s each would take 18 s, so a bound of 8 s tells one timeout from
  // one per command while leaving room for slow process starts.
  EXPECT_LT(hung_s, 2 * 4);
  EXPECT_EQ(tq::unix_field_count(hung), tq::kUnixFields);
  // The slice starts at the second comma. With 5 fields and values from index 2, "a,b,,," leaves
  // three commas, 5 - 2: the leading fields are filled and every value is blank.
  EXPECT_EQ(hung.substr(hung.find(',', hung.find(',') + 1)),
            std::string(tq::kUnixFields - tq::kFirstValueField, ','));
  // This value comes from the second host's canned output, which shows that the first host's
  // timeout was not carried over.
  EXPECT_NE(fine.find(",1047840,"), std::string::npos) << fine;
  auto msgs = log.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "ERROR: [hung1] " + fake + " hung1 env LC_ALL=C /usr/bin/uptime: no answer "
                     "within 2 s; the host's remaining commands are skipped in this pass");
  std::ifstream in(dir / "cmds");
  std::vector<std::string> hosts;
  for (std::string l; std::getline(in, l);) hosts.push_back(l.substr(0, l.find(' ')));
  // The hung host was contacted once, and the other received its full list of nine. That count
  // includes the page size call, which the order test leaves out.
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "hung1"), 1);
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "sun1"), 9);
}

// ------------------------------------------------------------ linux rates --

const char* kIostat1 =
    "Linux 6.1.0 (web1) \t11/14/23 \t_x86_64_\t(2 CPU)\n\n"
    "Device             tps    kB_read/s    kB_wrtn/s    kB_dscd/s    kB_read    kB_wrtn    kB_dscd\n"
    "sda               1.00         0.00         0.00         0.00        500       1000          0\n";
// Differs from the first reading only in kB_read, 800 against 500. Those 300 kB over 12 s are 25
// kB/s, and the expected value 50.00 is twice that, so the rate is in half-kilobyte units.
const char* kIostat2 =
    "Linux 6.1.0 (web1) \t11/14/23 \t_x86_64_\t(2 CPU)\n\n"
    "Device             tps    kB_read/s    kB_wrtn/s    kB_dscd/s    kB_read    kB_wrtn    kB_dscd\n"
    "sda               1.00         0.00         0.00         0.00        800       1000          0\n";

// n < 0: the header alone (no semaphore set at all).
std::string sem_table(int n) {
  const std::string header =
      "       key      semid perms      nsems   uid   gid  cuid  cgid      otime      ctime\n";
  if (n < 0) return header;
  // n lands in the nsems column, so the count under test is the number of semaphores in one set,
  // not the number of sets.
  return header + "         0          0   600         " +
         std::to_string(n) + "     0     0     0     0          0 1700000000\n";
}
// n lands in the qnum column, the messages waiting in a single queue.
std::string msg_table(int n) {
  return "       key      msqid perms      cbytes       qnum lspid lrpid   uid   gid  cuid  cgid\n"
         "         0          0   600           0          " +
         std::to_string(n) + "     0     0     0     0     0     0\n";
}

// One timing scenario with its expected fields. The four strings are compared as text, so the
// number of decimals counts, and an empty string means no value was given.
struct RateCase {
  const char* name;
  std::vector<long> clock;  // time1, time2, IPC close, I/O close
  int sem1, sem2;
  bool second_iostat_fails;
  const char* ioread;
  const char* iowrite;
  const char* sems;
  const char* msgs;
};

// In "three seconds" the windows differ: I/O runs 100 to 106, so 300 kB gives 50 kB/s, shown as
// 100.00, while IPC runs 101 to 104, so one semaphore more gives 1/3. The size of a change counts,
// not its sign: 46 to 40 over 12 s is 0.5, and 24 to no sets is 2.
TEST_F(UnixStatsTest, LinuxRatesNeedTwoReadingsOverAtLeastOneSecond) {
  const RateCase cases[] = {
      {"twelve seconds", {100, 100, 112, 112}, 40, 46, false, "50.00", "0.00", "0.5", "0"},
      {"falling count", {100, 100, 112, 112}, 46, 40, false, "50.00", "0.00", "0.5", "0"},
      {"three seconds", {100, 101, 104, 106}, 1, 2, false, "100.00", "0.00", "0.333333333333333", "0"},
      {"no window", {100, 100, 100, 100}, 40, 46, false, "", "", "", ""},
      {"one reading", {100, 100, 112, 112}, 40, 46, true, "", "", "0.5", "0"},
      {"no semaphore sets", {100, 100, 112, 112}, -1, -1, false, "50.00", "0.00", "0", "0"},
      {"sets removed", {100, 100, 112, 112}, 24, -1, false, "50.00", "0.00", "2", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner fake(0);
    fake.install();
    fake.serve("/usr/bin/iostat", kIostat1);
    fake.serve("/usr/bin/iostat", kIostat2);
    if (c.second_iostat_fails) fake.fail("/usr/bin/iostat#1");
    fake.serve("cat /proc/sysvipc/sem", sem_table(c.sem1));
    fake.serve("cat /proc/sysvipc/sem", sem_table(c.sem2));
    // Served once and so repeated for the closing reading: the queue stays at 3 and the rate is 0
    // wherever there is a window.
    fake.serve("cat /proc/sysvipc/msg", msg_table(3));
    size_t tick = 0;
    std::vector<long> clock = c.clock;
    auto s = tq::collect_unix_sample(tq::OsType("linux"), plain_prefix("-", "web1"), 10, [&] {
      // The index stops at the last entry, so a surplus clock reading repeats it instead of
      // running past the vector; the tick check below then reports the surplus.
      return clock[std::min(tick++, clock.size() - 1)];
    });
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(tick, 4u);
    auto& v = s->values;
    // value_or makes an absent value and an empty one look alike, matching how the cases write "no
    // rate".
    EXPECT_EQ(v[tq::kIoRead].value_or(""), c.ioread);
    EXPECT_EQ(v[tq::kIoWrite].value_or(""), c.iowrite);
    EXPECT_EQ(v[tq::kSemaphores].value_or(""), c.sems);
    EXPECT_EQ(v[tq::kMessages].value_or(""), c.msgs);
  }
}

// ------------------------------------------------------------------ record --

TEST_F(UnixStatsTest, RecordLine) {
  tq::UnixSample empty;
  EXPECT_EQ(tq::format_unix_record(empty, kT), tqtest::UnixRecordBuilder().text());

  tq::UnixSample s;
  // Each value is its own index, so two fields swapped in the record cannot go unnoticed.
  for (int i = 0; i < tq::kUnixValueCount; ++i) s.values[i] = std::to_string(i);
  std::string rec = tq::format_unix_record(s, kT);
  EXPECT_EQ(rec, tqtest::UnixRecordBuilder::by_index().text());

  // Deliberately unsorted. The record lists names in byte order: "Eth0" first because capitals
  // precede small letters, "eth10" before "eth2" because '1' is below '2', and "lo" before "lo0".
  // Incomplete counters such as "::" pass unchanged.
  s.interfaces = {{"eth2", "1:2:3:4"}, {"eth10", "5:6:7:8"}, {"lo0", "1:1:0:0"},
                  {"lo", "9:9:0:0"},   {"Eth0", "::"}};
  s.filesystems = {{"/usr", "1:2:3:4"}, {"/", "5:6:7:8"}, {"/boot", ":1"}};
  rec = tq::format_unix_record(s, kT);
  EXPECT_EQ(rec, tqtest::UnixRecordBuilder::by_index()
                     .interfaces("Eth0=:: eth10=5:6:7:8 eth2=1:2:3:4 lo=9:9:0:0 lo0=1:1:0:0")
                     .filesystems("/=5:6:7:8 /boot=:1 /usr=1:2:3:4")
                     .text());
  // The lists are joined with blanks inside one field each, so their length does not change the
  // field count.
  EXPECT_EQ(tq::unix_field_count(rec), tq::kUnixFields);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(UnixStatsTest, NoCommaOrLineBreakReachesAField) {
  tq::UnixSample s;
  s.values[tq::kLoadAvg1] = "0,52";  // a decimal comma
  s.values[tq::kUsers] = "3\n";
  // A plain "0" must survive next to the two rejected values: zero is a reading, not a blank.
  s.values[tq::kUptime] = "0";
  // A comma in a name would split the field and an equals sign would blur where the name ends, so
  // those entries are left out whole while eth0 is kept.
  s.interfaces = {{"eth0", "1:2:3:4"}, {"a,b", "1:1:1:1"}, {"x=y", "1:1:1:1"}};
  s.filesystems = {{"/mnt/a,b", "1:1:1:1"}, {"/", "1:2"}};
  std::string rec = tq::format_unix_record(s, kT);
  EXPECT_EQ(rec, tqtest::UnixRecordBuilder()
                     .set(tq::kUptime, "0")
                     .interfaces("eth0=1:2:3:4")
                     .filesystems("/=1:2")
                     .text());
  auto m = log.messages();
  // One warning per item dropped: two values, two interfaces and one filesystem.
  EXPECT_EQ(m.size(), 5u);
  for (const auto& line : m) EXPECT_EQ(line.rfind("WARNING: ", 0), 0u) << line;
}

TEST_F(UnixStatsTest, AppendAddsOneLinePerPassAndReportsAnUnwritableFile) {
  tq::UnixSample s;
  s.values[tq::kUsers] = "3";
  std::string month = dir / "202311.csv";
  std::string r1 = append_unjudged(month, s, kT);
  std::string r2 = append_unjudged(month, s, kT + 300);
  std::ifstream in(month);
  std::stringstream all;
  all << in.rdbuf();
  // The second pass adds to the file without truncating it, and each record ends in exactly one
  // line break.
  EXPECT_EQ(all.str(), r1 + "\n" + r2 + "\n");

  std::string blocked = dir / "blocked.csv";
  // A directory in the file's place makes the open fail even for root, which permission bits would
  // not.
  ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
  // Same sample and same time as the first append, so the returned record must equal r1 even
  // though nothing could be written.
  EXPECT_EQ(append_unjudged(blocked, s, kT), r1);  // still for the RRD files
  auto m = log.messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], "ERROR: could not open CSV file " + blocked + " for append: Is a directory");
}

TEST_F(UnixStatsTest, UnsupportedOsRunsNothingAndAppendsNothing) {
  FakeRunner fake(0);
  fake.install();
  auto cfg = tq::parse_config_text("[h]\nostype=hpux\n", "t.ini");
  std::string month = dir / "m.csv";
  EXPECT_EQ(unix_stats_in(os_settings(*cfg.config, "h", "hpux"), month, "10", "-"), "");
  EXPECT_TRUE(fake.calls.empty());
  struct stat st {};
  // The month file must not even be created empty, so the refusal has to come before the file is
  // opened for append.
  EXPECT_NE(::stat(month.c_str(), &st), 0);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"ERROR: unix_stats(): unsupported OS 'hpux'"});
}

// A refused remuser costs the host its sample, with one line naming the key,
// and nothing runs.
TEST_F(UnixStatsTest, RefusedRemoteKeysSkipTheHost) {
  const struct {
    const char* keys;
    const char* key;
  } cases[] = {
      {"remsh=ssh\nremuser=-oProxyCommand=touch pwned\n", "remuser"},
      {"remsh=ssh\nremuser=a@b\n", "remuser"},
      {"remsh=ssh -o 'open\n", "remsh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    FakeRunner fake(0);
    fake.install();
    auto cfg = tq::parse_config_text(std::string("[h]\nostype=linux\n") + c.keys, "t.ini");
    std::string month = dir / "m.csv";
    // Each case sets remsh, so the "rsh" default is not used; the raw value goes in unsplit, and
    // an open quote is found only when the prefix is built.
    std::string rcmd = cfg.config->get_or("h", "remsh", "rsh");
    EXPECT_EQ(unix_stats_in(os_settings(*cfg.config, "h", "linux"), month, "10", rcmd), "");
    // The whole prefix is judged before the first collector starts, so not even the opening iostat
    // is asked for.
    EXPECT_TRUE(fake.calls.empty());
    auto msgs = log.messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].rfind(std::string("ERROR: host h skipped: ") + c.key, 0), 0u) << msgs[0];
    // The capture lasts for the whole test, so it is emptied for the next case's count of one
    // message.
    log.clear();
  }
}

}  // namespace
