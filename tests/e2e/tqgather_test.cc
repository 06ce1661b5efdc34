// End-to-end passes of the built tqgather in a temporary home.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>
#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string_view>

#include "common/compiler_bugs.h"
#include "common/config/names.h"
#include "common/store/dbtargets.h"
#include "common/store/unixlayout.h"
#include "e2e_util.h"
#include "readme.h"
#include "tests/common/rrdcheck.h"
#include "tests/common/tmpfs.h"
#include "tests/support/fake_clock.h"
#include "tests/support/helper_form.h"
#include "tests/support/processes.h"
#include "tests/support/troubleshooting.h"

namespace fs = std::filesystem;
using e2e::Home;

namespace {

const std::string kGather = e2e::build("gather/tqgather");

class Gather : public ::testing::Test {
 protected:
  void SetUp() override {
    home.install_client("dbstatx.p");
    home.write("fixture", "log=" + home.path("client.log") + "\nrecord=none\n");
  }

  // Configuration with the stand-in client reachable through ENV.
  std::string defaults(const std::string& extra = "") const {
    return "[:system:]\nflagdir = " + home.flagdir + "\n" + extra +
           "[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\nDLC=" + home.path("dlc") +
           "\nPROGRES_FIXTURE=" + home.path("fixture") + "\nEOT\n";
  }

  // Client runs as logged by the stand-in: one argv per run, fields split.
  std::vector<std::vector<std::string>> client_runs() const {
    std::vector<std::vector<std::string>> runs;
    for (auto& l : e2e::lines_of(home.read("client.log"))) {
      if (l.rfind("argv=", 0) != 0) continue;
      std::vector<std::string> argv;
      std::string cur;
      for (char c : l.substr(5)) {
        if (c == '\x1f') argv.push_back(cur), cur.clear();
        else cur += c;
      }
      argv.push_back(cur);
      runs.push_back(argv);
    }
    return runs;
  }

  std::vector<std::string> client_env() const {
    std::vector<std::string> env;
    for (auto& l : e2e::lines_of(home.read("client.log")))
      if (l.rfind("env=", 0) == 0) env.push_back(l.substr(4));
    return env;
  }

  std::vector<std::string> log() const { return e2e::undated(home.read("trelvix.log")); }

  // One remote host whose commands hang; the fake shell writes their pids to `pids`.
  void write_hanging_host(const std::string& pids, const std::string& system = "") {
    home.write("trelvix.ini",
               "[:system:]\nflagdir = " + home.flagdir + "\n" + system + "[:default:]\nENV = <<EOT\n"
               "PATH=/usr/bin:/bin\nFAKEREMSH_HANG=127.0.0.5\nFAKEREMSH_PIDS=" + pids +
               "\nEOT\n[127.0.0.5]\nostype = solaris\nremsh = " + TQ_SOURCE_DIR +
               "/tools/fakeremsh\n");
  }

  // Starts "tqgather -n" in the home directory as a child of ours, for tests
  // that signal it or race two of them; `quiet` sends its output away.
  pid_t start_pass(bool quiet = false) const {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(home.dir.c_str()) != 0) ::_exit(126);
      ::setenv("TRELVIX", home.dir.c_str(), 1);
      if (quiet) ::dup2(::open("/dev/null", O_WRONLY), 1);
      ::execl(kGather.c_str(), kGather.c_str(), "-n", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }

  Home home;
};

// Dates a file (or a link itself) `seconds` back.
void age(const std::string& path, long seconds) {
  long t = std::time(nullptr) - seconds;
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

TEST_F(Gather, HelpTouchesNothing) {
  for (const char* args : {"-HELP", "-h extra.ini", "-Help"}) {
    auto r = home.run(kGather, args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_NE(r.out.find(" Usage: tqgather [-no-rrd-update] [ini-file]\n        tqgather -help\n"),
              std::string::npos);
    EXPECT_EQ(r.out.rfind("\n Trelvix -- Web-based system performance monitor, version 1.04.\n", 0),
              0u);
  }
  EXPECT_FALSE(fs::exists(home.path("trelvix.log")));
}

// With no configuration there is no log file: one dated line on standard
// error names each candidate, once, with its reason. An unset or empty
// HOME gives no candidate.
TEST_F(Gather, NoConfigurationFile) {
  const std::string own = home.dir + "/trelvix.ini", etc = "/etc/trelvix.ini";
  const std::string none = ": No such file or directory";
  if (fs::exists(etc)) GTEST_SKIP() << "this machine has an " << etc;
  const struct {
    std::string env;
    std::string list, reasons;
  } cases[] = {
      {"", own + " " + etc, own + none + "; " + etc + none},
      {"HOME=", own + " " + etc, own + none + "; " + etc + none},
      {"HOME=/nowhere", own + " /nowhere/trelvix.ini " + etc,
       own + none + "; /nowhere/trelvix.ini" + none + "; " + etc + none},
      {"TRELVIX_INI=" + own + " HOME=" + home.dir + "/", own + " " + etc,
       own + none + "; " + etc + none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    auto r = home.run(kGather, "", c.env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e2e::undated(r.err), std::vector<std::string>{"tqgather: ERROR: no config files "
                                                            "found in (" + c.list + "): " +
                                                            c.reasons})
        << r.err;
  }
}

TEST_F(Gather, RejectedCandidateFallsThrough) {
  home.write("bad.ini", "[web01] ; main\n");
  home.write("trelvix.ini", defaults());
  auto r = home.run(kGather, "bad.ini");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "tqgather: WARNING: could not read bad.ini: Line 1 in file bad.ini is "
                   "mal-formed: [web01] ; main\n");
  EXPECT_TRUE(fs::exists(home.path("stats")));
}

TEST_F(Gather, UndefinedHostEndsThePass) {
  home.write("trelvix.ini", defaults() + "[Web01]\n[web01:2500]\n");
  auto r = home.run(kGather, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "tqgather: ERROR: " + home.dir +
                       "/trelvix.ini: [web01:2500]: host web01 is not yet defined"}));
  EXPECT_FALSE(fs::exists(home.flagdir + "/tqgather.run"));
}

TEST_F(Gather, InvalidSectionNameIsSkipped) {
  home.write("trelvix.ini", defaults() + "[bad host]\nostype = linux\n[../x]\n");
  auto r = home.run(kGather, "-n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "tqgather: ERROR: invalid host or service name in section [../x], skipped",
                       "tqgather: ERROR: invalid host or service name in section [bad host], "
                       "skipped"}));
  EXPECT_FALSE(fs::exists(home.path("stats/bad host")));
}

// A section name is the administrator's text: in a line it is escaped as
// every passed-on text is (ESC, BEL, a C1 control and a stray byte reach
// no terminal), and a name of 4 KiB leaves a line that one write to a pipe
// takes whole, cut with a mark that counts what it left out. The same
// holds where the lines go: the log, standard output ("-"), or standard
// error when the log cannot be opened.
TEST_F(Gather, SectionNameIsEscapedAndItsLineBounded) {
  const std::string wild = "bad\x1b\x07\xc2\x9b\x9bhost";
  const std::string huge(4096, 'a');
  const std::string head = "tqgather: ERROR: invalid host or service name in section [";
  const struct {
    const char* name;
    std::string logfile;
    std::string e2e::Run::*where;
    bool dated;
  } cases[] = {
      {"log file", "", nullptr, true},
      {"standard output", "-", &e2e::Run::out, false},
      {"log not opened", home.path("no/such/dir/x.log"), &e2e::Run::err, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(home.path("trelvix.log"));
    home.write("trelvix.ini", defaults(c.logfile.empty() ? "" : "logfile = " + c.logfile + "\n") +
                                  "[" + wild + "]\n[" + huge + " x]\n");
    auto r = home.run(kGather, "-n");
    const std::string text = c.where ? r.*c.where : home.read("trelvix.log");
    std::vector<std::string> lines = e2e::lines_of(text);
    if (!c.dated)
      for (auto& l : lines) l.insert(0, 26, ' ');
    auto line_of = [&](const std::string& start) {
      for (const std::string& l : lines)
        if (l.size() > 26 && l.compare(26, head.size() + start.size(), head + start) == 0) return l;
      return std::string(26 + head.size() + start.size(), ' ');
    };
    const std::string escaped = line_of("bad");
    EXPECT_EQ(escaped.substr(26), head + "bad\\x1b\\x07\\xc2\\x9b\\x9bhost], skipped");
    const std::string cut = line_of("aaa");
    const size_t len = cut.size() - (c.dated ? 0 : 26) + 1;  // with its line end
    EXPECT_LE(len, 4096u);
    EXPECT_GE(len, 4000u);
    std::smatch m;
    // Cut inside the name, the message's own words whole to its end.
    ASSERT_TRUE(std::regex_search(
        cut, m, std::regex(" \\[line cut: ([0-9]+) bytes left out\\]\\], skipped$")))
        << cut.substr(cut.size() - 80);
    // What it kept of the name and what it left out make the whole name.
    const size_t kept = cut.size() - 26 - m.length(0) - head.size();
    EXPECT_EQ(kept + std::stoul(m[1]), huge.size() + std::string(" x").size());
    for (const std::string& l : lines)
      EXPECT_EQ(std::count_if(l.begin(), l.end(), [](char ch) { return ch >= 0 && ch < ' '; }), 0)
          << l;
    EXPECT_NE(troubleshooting::row_for(escaped), "");
  }
}

// What a pass makes of the thing at the run file's place. Ages keep
// minutes away from the 1500 s boundary, so that a slow start changes nothing.
TEST_F(Gather, RunFileKinds) {
  home.write("trelvix.ini", defaults());
  fs::create_directories(home.flagdir);
  const std::string run = home.flagdir + "/tqgather.run";
  const std::string busy = "tqgather: ERROR: another tqgather is running";
  const std::string refusing = "tqgather: ERROR: refusing " + run + ": ";
  const std::string me = " owned by " + e2e::user_name(::geteuid());
  int held = -1;
  const struct {
    const char* name;
    std::function<void()> plant;
    int status;
    std::vector<std::string> log;
  } cases[] = {
      // No pass holds the lock: the run file's pass is gone, however young
      // its file.
      {"fresh file", [&] { e2e::spit(run, "1\n"), age(run, 1200); }, 0,
       {"tqgather: WARNING: taking over " + run + " of pid 1, N s old: the pass that wrote it "
        "is gone"}},
      {"stale file", [&] { e2e::spit(run, "77\n"), age(run, 1800); }, 0,
       {"tqgather: WARNING: taking over " + run + " of pid 77, N s old: the pass that wrote it "
        "is gone"}},
      {"link to an old file",
       [&] {
         e2e::spit(home.path("victim"), "keep\n");
         age(home.path("victim"), 4000);
         fs::create_symlink(home.path("victim"), run);
         age(run, 4000);
       },
       1, {refusing + "a symbolic link" + me}},
      {"dangling link",
       [&] {
         fs::create_symlink(home.path("nowhere"), run);
         age(run, 4000);
       },
       1, {refusing + "a symbolic link" + me}},
      {"directory",
       [&] {
         fs::create_directory(run);
         age(run, 4000);
       },
       1, {refusing + "a directory" + me}},
      // A pass that still runs holds the lock: its run file is not stale,
      // however old.
      {"stale file of a running pass",
       [&] {
         e2e::spit(run, "1\n"), age(run, 4000);
         held = ::open((home.flagdir + "/tqgather.lock").c_str(), O_RDWR | O_CREAT, 0644);
         ::flock(held, LOCK_EX);
       },
       1,
       {"tqgather: WARNING: " + run + " is N s old, but the pass that took it is still running",
        busy}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    fs::remove(home.path("trelvix.log"));
    auto r = home.run(kGather, "");
    EXPECT_EQ(r.status, c.status);
    // An age in seconds depends on when the pass read the clock.
    auto lines = log();
    for (auto& l : lines) {
      size_t at = l.find(" s old");
      size_t num = l.find_last_of(' ', at - 1);
      TQ_GCC_PR105329_BEGIN
      if (at != std::string::npos && num != std::string::npos) l.replace(num + 1, at - num - 1, "N");
      TQ_GCC_PR105329_END
    }
    EXPECT_EQ(lines, c.log);
    // The busy cases leave what they found; a finished pass leaves nothing.
    EXPECT_EQ(fs::exists(fs::symlink_status(run)), c.status == 1);
    EXPECT_FALSE(fs::exists(home.path("nowhere")));
    if (fs::exists(home.path("victim"))) {
      EXPECT_EQ(home.read("victim"), "keep\n");
    }
    fs::remove_all(run);
    fs::remove(home.path("victim"));
    if (held >= 0) ::close(held);
    held = -1;
  }
}

// Dead, or a zombie that nobody has reaped yet.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::string stat = e2e::slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

template <class F>
bool wait_until(F done, double limit_s = 30) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(limit_s * 1000));
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Interrupted while a remote command hangs: the pass ends by the signal,
// takes its running command with it and leaves no run file behind.
TEST_F(Gather, SignalEndsTheRunningCommand) {
  const std::string pids = home.path("pids");
  write_hanging_host(pids);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove(pids);
    pid_t pass = start_pass();
    ASSERT_GE(pass, 0);
    ASSERT_TRUE(wait_until([&] { return !home.read("pids").empty(); })) << home.read("trelvix.log");
    pid_t hung = std::stoi(home.read("pids"));
    ASSERT_EQ(::kill(pass, sig), 0);
    int status = 0;
    ASSERT_TRUE(wait_until([&] { return ::waitpid(pass, &status, WNOHANG) == pass; }));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(wait_until([&] { return process_gone(hung); }));
    if (!process_gone(hung)) ::kill(-hung, SIGKILL);
    EXPECT_FALSE(fs::exists(home.flagdir + "/tqgather.run"));
  }
}

// command_timeout bounds the host commands: a host that never answers
// costs that limit once, its remaining commands are skipped, and the hung
// command's process group is gone.
TEST_F(Gather, HungHostCommandEndsAtCommandTimeout) {
  const std::string pids = home.path("pids");
  write_hanging_host(pids, "command_timeout = 2\n");
  auto t0 = std::chrono::steady_clock::now();
  auto r = home.run(kGather, "-n");
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(took, 50);  // below the default limit of 60 s
  pid_t hung = std::atoi(home.read("pids").c_str());
  ASSERT_GT(hung, 0);
  EXPECT_TRUE(wait_until([&] { return process_gone(hung); }));
  auto lines = log();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(": no answer within 2 s; the host's remaining commands are skipped"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(troubleshooting::row_for(lines[0]), "") << lines[0];
}

// A pass killed with SIGKILL (or a reboot) leaves its run file but not its
// lock: the next pass takes over at once, with one line naming the dead
// pass, and samples.
TEST_F(Gather, RunFileOfAKilledPassIsTakenOverAtOnce) {
  const std::string pids = home.path("pids");
  write_hanging_host(pids);
  const std::string run = home.flagdir + "/tqgather.run";
  pid_t pass = start_pass();
  ASSERT_GE(pass, 0);
  ASSERT_TRUE(wait_until([&] { return !home.read("pids").empty(); })) << home.read("trelvix.log");
  pid_t hung = std::stoi(home.read("pids"));
  ASSERT_EQ(::kill(pass, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pass, &status, 0), pass);
  ::kill(-hung, SIGKILL);
  ::kill(hung, SIGKILL);
  ASSERT_TRUE(fs::exists(run));  // nothing could remove it
  EXPECT_EQ(home.read("flags/tqgather.run"), std::to_string(pass) + "\n");

  // The next pass: no host to wait for this time.
  home.write("trelvix.ini", defaults());
  fs::remove(home.path("trelvix.log"));
  auto r = home.run(kGather, "-n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = log();
  ASSERT_EQ(lines.size(), 1u) << home.read("trelvix.log");
  const std::string head = "tqgather: WARNING: taking over " + run + " of pid " +
                           std::to_string(pass) + ", ";
  EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  long age = std::atol(lines[0].c_str() + head.size());
  EXPECT_GE(age, 0);
  EXPECT_LT(age, 60);
  EXPECT_NE(lines[0].find(" s old: the pass that wrote it is gone"), std::string::npos);
  EXPECT_FALSE(fs::exists(run));  // the second pass ended normally
}

// A host that floods every command: each output is kept up to 4 MiB and
// each entry field up to 1024 entries, every cut is logged once per host and
// command, and the pass stays small (peak memory of the process, its
// reaped children included, from wait4).
TEST_F(Gather, FloodingHostIsCutDown) {
  home.write("trelvix.ini",
             "[:system:]\nflagdir = " + home.flagdir + "\n[:default:]\nENV = <<EOT\n"
             "PATH=/usr/bin:/bin\nFLOOD_BYTES=" + std::to_string(64 << 20) +
             "\nEOT\n[127.0.0.5]\nostype = linux\ninterval = 2\nremsh = " + TQ_SOURCE_DIR +
             "/tools/floodremsh\n");
  pid_t pass = start_pass(true);
  ASSERT_GE(pass, 0);
  int status = 0;
  struct rusage ru {};
  ASSERT_EQ(::wait4(pass, &status, 0, &ru), pass);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#ifndef TQ_SANITIZED
  // AddressSanitizer's shadow and quarantine alone take hundreds of MiB.
  EXPECT_LT(ru.ru_maxrss, 40 * 1024) << "peak memory in KiB";
#endif

  std::map<std::string, int> cut;  // command -> lines saying its output was cut
  int entry_cuts = 0;
  for (const auto& l : log()) {
    const std::string head = "tqgather: WARNING: " + std::string(TQ_SOURCE_DIR) +
                             "/tools/floodremsh 127.0.0.5 ";
    size_t at = l.find(": output cut at 4194304 bytes, ");
    if (l.rfind(head, 0) == 0 && at != std::string::npos) ++cut[l.substr(head.size(), at - head.size())];
    if (l.find("more than 1024 ") != std::string::npos) ++entry_cuts;
  }
  EXPECT_GE(cut.size(), 8u) << home.read("trelvix.log");
  for (const auto& [cmd, n] : cut) EXPECT_EQ(n, 1) << cmd;  // iostat runs twice, logged once
  EXPECT_EQ(cut.count("/bin/netstat"), 1u);
  EXPECT_EQ(entry_cuts, 3) << home.read("trelvix.log");  // netstat -i, df -k, df -i

  // The record holds at most 1024 entries per field.
  auto lines = e2e::lines_of(home.read("stats/127.0.0.5/" + tq::month_file_name(std::time(nullptr))));
  ASSERT_FALSE(lines.empty());
  const auto f = e2e::csv_fields(lines.back());
  ASSERT_EQ(f.size(), static_cast<size_t>(tq::kUnixFields)) << "fields of the UNIX record";
  auto count_entries = [](std::string_view field) {
    return field.empty() ? 0 : 1 + std::count(field.begin(), field.end(), ' ');
  };
  EXPECT_EQ(count_entries(f[tq::kInterfacesField]), 1024) << "interface entries";
  EXPECT_EQ(count_entries(f[tq::kFileSystemsField]), 1024) << "file-system entries";
}

// Two passes started together over a stale run file: one takes it over,
// the other finds it taken; never do both sample at once.
TEST_F(Gather, StaleRunFileTakeoverRace) {
  // Each remote command marks the time it runs; a second one that finds
  // the mark is a second pass at work.
  const std::string remsh = home.path("remsh");
  home.write("remsh", "#!/bin/sh\nif mkdir '" + home.path("inpass") +
                          "' 2>/dev/null; then sleep 0.1; rmdir '" + home.path("inpass") +
                          "'; else echo overlap >> '" + home.path("overlap") + "'; fi\n");
  fs::permissions(remsh, fs::perms::owner_all);
  home.write("trelvix.ini", defaults() + "[127.0.0.5]\nostype = aix\nremsh = " + remsh + "\n");
  fs::create_directories(home.flagdir);
  const std::string run = home.flagdir + "/tqgather.run";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    e2e::spit(run, "1\n");
    age(run, 4000);
    pid_t a = start_pass(true), b = start_pass(true);
    int sa = 0, sb = 0;
    ASSERT_TRUE(wait_until([&] {
      if (a > 0 && ::waitpid(a, &sa, WNOHANG) == a) a = 0;
      if (b > 0 && ::waitpid(b, &sb, WNOHANG) == b) b = 0;
      return a == 0 && b == 0;
    }));
    ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
    // At least one pass ran; the other ran after it or stood back.
    EXPECT_TRUE(WEXITSTATUS(sa) == 0 || WEXITSTATUS(sb) == 0);
    EXPECT_LE(WEXITSTATUS(sa) + WEXITSTATUS(sb), 1);
    EXPECT_FALSE(fs::exists(home.path("overlap"))) << home.read("trelvix.log");
    EXPECT_FALSE(fs::exists(run));
  }
}

// A polling interval whose step librrd cannot take: warned about, and the
// RRD files are made with the default's step instead of failing each.
TEST_F(Gather, PollingIntervalOutOfRange) {
  home.write("trelvix.ini", defaults("polling_interval = 1e30\n") +
                                "[localhost]\nostype = linux\ninterval = 2\nfss = /\n");
  auto r = home.run(kGather, "");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e2e::but_unlisted_root(log()),
            (std::vector<std::string>{"tqgather: WARNING: polling interval '1e30' is out "
                                      "of range (at most 1440 minutes), taking 5"}));
  for (const char* t : {"load", "uptime", "fs%"}) {
    std::string info = tqtest::run_text("rrdtool info '" + home.path("stats/localhost/") + t +
                                        ".rrd'");
    EXPECT_NE(info.find("step = 300\n"), std::string::npos) << t;
  }
}

// Busy loops at the lowest priority, one per processor we may run on, each
// ended after two minutes at the latest and killed when this goes.
class NicedLoops {
 public:
  NicedLoops() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int n = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    for (int i = 0; i < n; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (::nice(19) < 0) ::_exit(1);
        ::alarm(120);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~NicedLoops() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

// The machine's time since `before` (which it updates) by /proc/stat's
// "cpu" line: user nice system idle iowait irq softirq steal.
std::vector<unsigned long long> cpu_time_since(std::vector<unsigned long long>& before) {
  std::ifstream in("/proc/stat");
  std::string cpu;
  std::vector<unsigned long long> now(8), spent(8);
  in >> cpu;
  for (auto& v : now) in >> v;
  if (before.size() == now.size())
    for (size_t i = 0; i < now.size(); ++i) spent[i] = now[i] - before[i];
  before = now;
  return spent;
}

// Niced work on every processor: Linux's sar counts its time as %nice, apart
// from %user. The record's user time takes it in, so that user, system,
// wait and idle time still make up the machine's time (less %steal, which
// is another machine's); without it they made up 0.2 %, and the graph
// showed an idle machine that had no idle time.
TEST_F(Gather, NicedWorkIsUserTime) {
  if (::access("/usr/bin/sar", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/sar (sysstat)";
  home.write("trelvix.ini", defaults() + "[localhost]\nostype = linux\ninterval = 4\n");
  std::vector<unsigned long long> stat, spent;
  {
    NicedLoops loops;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cpu_time_since(stat);
    auto r = home.run(kGather, "-n");
    spent = cpu_time_since(stat);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  double total = 0;
  for (auto v : spent) total += static_cast<double>(v);
  ASSERT_GT(total, 0);
  // Percent of the machine's time niced, and stolen by its host.
  const double niced = 100 * static_cast<double>(spent[1]) / total;
  const double steal = 100 * static_cast<double>(spent[7]) / total;
  auto lines = e2e::lines_of(home.read("stats/localhost/" + tq::month_file_name(std::time(nullptr))));
  ASSERT_FALSE(lines.empty());
  const auto f = e2e::csv_fields(lines.back());  // the one record, below the header
  ASSERT_EQ(f.size(), static_cast<size_t>(tq::kUnixFields));
  double sum = 0;
  for (tq::UnixValue v : {tq::kCpuUser, tq::kCpuSys, tq::kCpuWio, tq::kCpuIdle}) {
    ASSERT_NE(f[tq::value_field(v)], "") << tq::kUnixValues[v].name;
    sum += std::stod(f[tq::value_field(v)]);
  }
  if (niced < 10)
    GTEST_SKIP() << "the niced loops got " << niced << " % of the machine: too busy to tell";
  // All but the stolen time, give or take half the niced time, which the
  // sum lacked: sar's window is a part of the pass, and a busy machine's
  // shares change from second to second.
  EXPECT_NEAR(sum, 100 - steal, niced / 2)
      << lines.back() << " (niced " << niced << " %, stolen " << steal << " %)";
}

// The programs that run every pass store with librrd's static archive when
// the machine has one: the shared library's ~50 graphics libraries would
// cost each start more than a local host's whole sampling.
TEST(StartUp, PassProgramsCarryNoSharedLibrrd) {
  if (!fs::exists("/usr/lib/x86_64-linux-gnu/librrd.a")) GTEST_SKIP() << "no static librrd";
  for (const char* prog : {"gather/tqgather", "gather/tqgather2", "dbrrd/tqdbrrd"}) {
    std::string libs = tqtest::run_text("ldd '" + e2e::build(prog) + "' 2>&1");
    // The sanitizer build links the shared libraries on purpose.
    if (libs.find("libasan") != std::string::npos) GTEST_SKIP() << "sanitizer build";
    EXPECT_EQ(libs.find("librrd"), std::string::npos) << prog << "\n" << libs;
    EXPECT_NE(libs.find("libc.so"), std::string::npos) << prog << "\n" << libs;
  }
}

// A host that answers the ping but whose remote shell refuses every
// command: its record holds no reading, and no RRD file gets a fake zero.
TEST_F(Gather, HostWithoutReadingsUpdatesNoRrdFile) {
  home.write("trelvix.ini", defaults() + "[127.0.0.5]\nostype = linux\nremsh = /bin/false\n");
  auto r = home.run(kGather, "");
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = log();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "tqgather: ERROR: [127.0.0.5] unixfilter: the record holds no readings, "
                          "no RRD file updated");
  EXPECT_EQ(lines.front(),
            "tqgather: ERROR: [127.0.0.5] /bin/false 127.0.0.5 env LC_ALL=C /usr/bin/iostat: exit "
            "status 1");
  const std::string host = home.path("stats/127.0.0.5");
  ASSERT_TRUE(fs::is_directory(host));
  for (auto& e : fs::directory_iterator(host)) EXPECT_NE(e.path().extension(), ".rrd") << e.path();
}

// A port lock long past its age is removed only when it is a regular file:
// anything else found at its name (a FIFO, a link to an old file) stays
// where it is, in either gatherer.
TEST_F(Gather, StalePortLockThatIsNoRegularFileIsNeverRemoved) {
  const std::string port = std::to_string(tqtest::unused_port());
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + port + "]\n");
  const std::string lock = home.flagdir + "/127.0.0.2." + port + ".lk";
  const std::string old = home.path("old");
  home.write("old", "");
  const struct timespec long_ago[2] = {{std::time(nullptr) - 3600, 0},
                                       {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), long_ago, 0), 0);
  const struct {
    const char* kind;
    std::function<void()> plant;
    fs::file_type type;
  } kinds[] = {
      {"a FIFO",
       [&] {
         ::mkfifo(lock.c_str(), 0600);
         ::utimensat(AT_FDCWD, lock.c_str(), long_ago, AT_SYMLINK_NOFOLLOW);
       },
       fs::file_type::fifo},
      {"a link to an old file", [&] { fs::create_symlink(old, lock); }, fs::file_type::symlink},
  };
  for (const char* prog : {"gather/tqgather", "gather/tqgather2"}) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(prog) + ", " + k.kind);
      // The first pass makes the flag directory.
      home.run(e2e::build(prog), "");
      fs::remove(lock);
      k.plant();
      ASSERT_EQ(fs::symlink_status(lock).type(), k.type);
      home.run(e2e::build(prog), "");
      EXPECT_EQ(fs::symlink_status(lock).type(), k.type) << home.read("trelvix.log");
      EXPECT_TRUE(fs::exists(old));
    }
  }
}

// A flag directory that anyone may write, sticky or not, lets another user
// plant lock files: both gatherers refuse it with one ERROR line.
TEST_F(Gather, WorldWritableFlagDirectoryIsRefused) {
  home.write("trelvix.ini", defaults());
  fs::create_directories(home.flagdir);
  for (const char* prog : {"gather/tqgather", "gather/tqgather2"}) {
    for (unsigned mode : {0777u, 01777u, 0773u}) {
      ::chmod(home.flagdir.c_str(), mode);
      fs::remove(home.path("trelvix.log"));
      char shown[8];
      std::snprintf(shown, sizeof shown, "%04o", mode);
      auto r = home.run(e2e::build(prog), "");
      EXPECT_EQ(r.status, 1) << prog << " " << shown;
      const std::string name = fs::path(prog).filename().string();
      EXPECT_EQ(log(), (std::vector<std::string>{name + ": ERROR: refusing flag directory " +
                                                 home.flagdir + " is writable by others (mode " +
                                                 shown + ")"}))
          << prog;
      EXPECT_TRUE(fs::is_empty(home.flagdir)) << prog;
    }
  }
}

// The pass goes on without its log: the line on standard error, the
// reason once, and the pass's failure line at its end.
TEST_F(Gather, UnopenableLogFile) {
  const std::string x = home.path("no/such/dir/x.log");
  home.write("trelvix.ini", defaults("logfile = " + x + "\n") + "[bad host]\n");
  auto r = home.run(kGather, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(e2e::undated(r.err),
            (std::vector<std::string>{
                "tqgather: ERROR: invalid host or service name in section [bad host], skipped",
                "tqgather: ERROR: could not open log file " + x + ": No such file or directory",
                "tqgather: ERROR: this pass ends with status 1: the log file " + x +
                    " could not be opened: No such file or directory"}));
  EXPECT_FALSE(fs::exists(home.flagdir + "/tqgather.run"));
}

// Every command of a host gets the host's configured environment with
// LC_ALL=C in place of a configured LC_ALL: nothing of the gatherer's own
// environment, nothing of another host's.
TEST_F(Gather, HostCommandsGetTheirConfiguredEnvironment) {
  const std::string remsh = home.path("envsh");
  home.write("envsh", "#!/bin/sh\n{ echo \"host $1\"; env | sort | grep -v -e '^PWD=' "
                      "-e '^OLDPWD=' -e '^SHLVL=' -e '^_='; } >> '" +
                          home.path("env.log") + "'\nexit 1\n");
  fs::permissions(remsh, fs::perms::owner_all);
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\nostype = solaris\nremsh = " + remsh +
                                "\nENV = <<EOT\nHOSTVAR=h2\nLC_ALL=de_DE\nEOT\n"
                                "[127.0.0.3]\nostype = aix\nremsh = " + remsh + "\n");
  auto r = home.run(kGather, "-no-rrd-update", "SECRET_OF_CALLER=1 LC_ALL=fr_FR");
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::vector<std::vector<std::string>>> seen;  // host -> env per command
  std::string host;
  for (const auto& l : e2e::lines_of(home.read("env.log"))) {
    if (l.rfind("host ", 0) == 0) {
      host = l.substr(5);
      seen[host].emplace_back();
    } else if (!host.empty()) {
      seen[host].back().push_back(l);
    }
  }
  const std::vector<std::string> dflt{"DLC=" + home.path("dlc"), "LC_ALL=C", "PATH=/usr/bin:/bin",
                                      "PROGRES_FIXTURE=" + home.path("fixture")};
  std::vector<std::string> h2 = dflt;
  h2.insert(h2.begin() + 1, "HOSTVAR=h2");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(seen["127.0.0.2"].size(), 5u);
  for (const auto& env : seen["127.0.0.2"]) EXPECT_EQ(env, h2);
  EXPECT_GE(seen["127.0.0.3"].size(), 5u);
  for (const auto& env : seen["127.0.0.3"]) EXPECT_EQ(env, dflt);
}

TEST_F(Gather, DatabasePassOrderArgumentsAndEnvironment) {
  e2e::Listener a, b;
  // Two hosts on loopback, two services each; hosts and services in byte order.
  std::string lo = std::min(a.word(), b.word()), hi = std::max(a.word(), b.word());
  home.write("trelvix.ini",
             defaults() + "[127.0.0.2]\nENV = HOSTVAR=h2\n[127.0.0.2:" + hi +
                 "]\ndbname = sports\ndbtype = Sports\ndbdesc = demo db\n"
                 "dbparams = -U me -P 'se cret' $(touch " + home.path("pwned") + ")\n"
                 "[127.0.0.2:" + lo + "]\ndbinterval = 1\n"
                 "ENV = <<EOT\nPATH=/usr/bin:/bin\nDLC=" + home.path("dlc") +
                 "\nPROGRES_FIXTURE=" + home.path("fixture") + "\nONLYFIRST=1\nEOT\n"
                 "[127.0.0.10]\n[127.0.0.10:" + lo + "]\n[127.0.0.3]\nactive = off\n"
                 "[127.0.0.3:" + lo + "]\n");
  auto r = home.run(kGather, "-no-rrd-update", "SECRET_OF_CALLER=1");
  ASSERT_EQ(r.status, 0) << r.err;
  auto runs = client_runs();
  ASSERT_EQ(runs.size(), 3u);
  const std::string mk = tq::month_file_name(std::time(nullptr));
  const std::string client = home.path("dlc") + "/bin/_progres";
  const std::string proc = home.path("pro") + "/dbstatx.p";
  auto month = [&](const std::string& h, const std::string& s) {
    return home.path("stats/" + h + "/" + s + "/" + mk);
  };
  EXPECT_EQ(runs[0], (std::vector<std::string>{client, "-db", "", "-H", "127.0.0.10", "-S", lo,
                                               "-N", "tcp", "-b", "-p", proc, "-param",
                                               month("127.0.0.10", lo) + ",10"}));
  EXPECT_EQ(runs[1], (std::vector<std::string>{client, "-db", "", "-H", "127.0.0.2", "-S", lo,
                                               "-N", "tcp", "-b", "-p", proc, "-param",
                                               month("127.0.0.2", lo) + ",2"}));
  EXPECT_EQ(runs[2], (std::vector<std::string>{client, "-db", "sports", "-H", "127.0.0.2", "-S",
                                               hi, "-N", "tcp", "-b", "-p", proc, "-param",
                                               month("127.0.0.2", hi) + ",10", "-U", "me", "-P",
                                               "se cret", "$(touch", home.path("pwned") + ")"}));
  EXPECT_FALSE(fs::exists(home.path("pwned")));
  // The client sees only the configured ENV entries; a service's own ENV
  // does not leak into the next service.
  auto env = client_env();
  std::vector<std::string> base{"DLC=" + home.path("dlc"), "PATH=/usr/bin:/bin",
                                "PROGRES_FIXTURE=" + home.path("fixture")};
  std::vector<std::string> want = base;
  // Second run: :default:, host (HOSTVAR), service (adds ONLYFIRST).
  want.insert(want.end(), {"DLC=" + home.path("dlc"), "HOSTVAR=h2", "ONLYFIRST=1",
                           "PATH=/usr/bin:/bin", "PROGRES_FIXTURE=" + home.path("fixture")});
  want.insert(want.end(), {"DLC=" + home.path("dlc"), "HOSTVAR=h2", "PATH=/usr/bin:/bin",
                           "PROGRES_FIXTURE=" + home.path("fixture")});
  EXPECT_EQ(env, want);

  // Month file with its header lines, and the link to it.
  std::string m = e2e::slurp(month("127.0.0.2", hi));
  auto lines = e2e::lines_of(m);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("# Sports database demo db (host 127.0.0.2) - statistics for ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("# report date,time,db uptime,users,batch,", 0), 0u);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(fs::read_symlink(home.path("stats/127.0.0.2/" + hi + "/" + hi + ".csv")),
            mk);
  EXPECT_TRUE(log().empty()) << home.read("trelvix.log");
}

TEST_F(Gather, ClientStatusLines) {
  e2e::Listener l;
  struct {
    std::string fixture_extra;
    std::string dlc;
    std::string line;
  } cases[] = {
      {"exit=3\n", home.path("dlc"),
       "tqgather: ERROR: " + home.path("dlc") + "/bin/_progres -H 127.0.0.2 -S " + l.word() +
           ":  ( 3 )"},
      {"", home.path("nodlc"),
       "tqgather: ERROR: could not run " + home.path("nodlc") + "/bin/_progres -H 127.0.0.2 -S " +
           l.word() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    home.write("fixture", "record=none\n" + c.fixture_extra);
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir +
                                  "\n[:default:]\nENV = <<EOT\nDLC=" + c.dlc +
                                  "\nPROGRES_FIXTURE=" + home.path("fixture") +
                                  "\nEOT\n[127.0.0.2]\n[127.0.0.2:" + l.word() + "]\n");
    fs::remove(home.path("trelvix.log"));
    auto r = home.run(kGather, "-n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log(), (std::vector<std::string>{c.line}));
  }
}

TEST_F(Gather, SkippedServices) {
  e2e::Listener up;
  int down_port = tqtest::unused_port();
  home.write("trelvix.ini",
             defaults() + "[127.0.0.2]\n[127.0.0.2:" + std::to_string(down_port) + "]\n" +
                 "[127.0.0.2:" + up.word() + "]\ndbprocdir = " + home.path("nopro") + "\n" +
                 "[127.0.0.2:no-such-service]\n[127.0.0.4]\n[127.0.0.4:" + up.word() +
                 "]\ndbactive = no\n[127.0.0.5]\npingmode = bogus\n[127.0.0.5:" + up.word() +
                 "]\n");
  auto r = home.run(kGather, "-n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(client_runs().empty());
  // Services in name order: the port numbers decide which comes first.
  auto lines = log();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "tqgather: ERROR: No such file: " + home.path("nopro") + "/dbstatx.p",
                       "tqgather: ERROR: [127.0.0.2:no-such-service]: the service "
                       "'no-such-service' is neither a port number nor a name in the services "
                       "database; not sampled",
                       "tqgather: WARNING: [127.0.0.2:" + std::to_string(down_port) + "]: port " +
                           std::to_string(down_port) + " did not answer; not sampled",
                       "tqgather: WARNING: no pinger for host 127.0.0.5 (pingmode 'bogus', "
                       "timeout ''), host skipped"}));
  EXPECT_FALSE(fs::exists(home.path("stats/127.0.0.2/" + std::to_string(down_port))));
}

// A probe time-out past the longest (the ping's milliseconds once overflowed
// and the pass waited on) takes the default with one line naming the
// section; the pass ends with its hosts down.
TEST_F(Gather, ProbeTimeoutPastTheLongestTakesTheDefault) {
  const std::string port = std::to_string(tqtest::unused_port());
  home.write("trelvix.ini", defaults() +
                                "[127.0.2.1]\nostype = linux\npingmode = udp\ntimeout = 1e9\n"
                                "[127.0.2.2]\nostype = linux\npingmode = udp\ntimeout = 1e999\n"
                                "[127.0.0.2]\n[127.0.0.2:" + port + "]\ntimeout = 2147484\n");
  auto r = home.run("/usr/bin/timeout", "-s KILL 150 '" + kGather + "' -n");
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = log();
  for (const std::string& said : std::vector<std::string>{
           "[127.0.2.1]: timeout '1e9'", "[127.0.2.2]: timeout '1e999'",
        "[127.0.0.2:" + port + "]: timeout '2147484'"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "tqgather: WARNING: " + said + " is more than 60 seconds; taking 2"),
              1)
        << home.read("trelvix.log");
  EXPECT_FALSE(fs::exists(home.path("stats/127.0.2.1")));
  EXPECT_TRUE(client_runs().empty());
}

TEST_F(Gather, FreshLockFileStandsInForTheProbe) {
  int down_port = tqtest::unused_port();
  std::string word = std::to_string(down_port);
  fs::create_directories(home.flagdir);
  const std::string lock = home.flagdir + "/127.0.0.2." + word + ".lk";
  const std::string marker = home.flagdir + "/127.0.0.2." + word + ".down";
  struct {
    const char* timeout;
    long lock_age;
    bool marker;
    size_t runs;
  } cases[] = {
      {"", 100, false, 1},     // the lock says the broker is busy, not down
      {"", 100, true, 0},      // lock with marker: down
      {"abc", 100, false, 1},  // no pinger, but the lock answers first
      {"abc", 300, false, 0},  // stale lock: removed, then no pinger
  };
  for (const auto& c : cases) {
    home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + word +
                                  "]\ntimeout = " + c.timeout + "\n");
    fs::remove(home.path("client.log"));
    e2e::spit(lock, "");
    age(lock, c.lock_age);
    if (c.marker) e2e::spit(marker, "");
    auto r = home.run(kGather, "-n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(client_runs().size(), c.runs) << c.timeout << " " << c.lock_age;
    EXPECT_EQ(fs::exists(lock), c.lock_age < 300) << c.timeout << " " << c.lock_age;
    fs::remove(lock);
    fs::remove(marker);
  }
}

TEST_F(Gather, MonthFileLinkReplacement) {
  e2e::Listener l;
  const std::string mk = tq::month_file_name(std::time(nullptr));
  const std::string dir = home.path("stats/127.0.0.2/" + l.word());
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + l.word() + "]\n");
  struct {
    const char* name;
    std::function<void()> plant;
    bool link_expected;
  } cases[] = {
      {"plain file", [&] { e2e::spit(dir + "/" + l.word() + ".csv", "old"); }, true},
      {"dangling link", [&] { fs::create_symlink("190001.csv", dir + "/" + l.word() + ".csv"); },
       true},
      {"directory", [&] { fs::create_directories(dir + "/" + l.word() + ".csv"); }, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path("stats"));
    fs::create_directories(dir);
    c.plant();
    auto r = home.run(kGather, "-n");
    EXPECT_EQ(r.status, 0) << c.name;
    fs::path link = dir + "/" + l.word() + ".csv";
    EXPECT_EQ(fs::is_symlink(link), c.link_expected) << c.name;
    if (c.link_expected) {
      EXPECT_EQ(fs::read_symlink(link), mk) << c.name;
    }
    EXPECT_TRUE(fs::is_regular_file(dir + "/" + mk)) << c.name;
  }
  // An existing month file is never rewritten.
  e2e::spit(dir + "/" + mk, "");
  home.run(kGather, "-n");
  EXPECT_EQ(e2e::slurp(dir + "/" + mk), "");
}

// The records of a month file (its header and blank line left out).
std::vector<std::string> records_of(const std::string& file) {
  std::vector<std::string> out;
  for (const std::string& l : e2e::lines_of(e2e::slurp(file)))
    if (!l.empty() && l[0] != '#') out.push_back(l);
  return out;
}

// The month files of a directory, by name.
std::set<std::string> month_files(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename();
    if (tq::month_of_name(n))
      out.insert(n);
  }
  return out;
}

// A Linux host through the fake remote shell and a database of the
// stand-in client (its fixture "fixture"), in the home `h`.
std::string host_and_database_ini(const Home& h, const std::string& service) {
  return "[:system:]\nflagdir = " + h.flagdir + "\n[:default:]\n" + h.client_env("fixture") +
         "[127.0.0.5]\nostype = linux\ninterval = 1\nremsh = " + TQ_SOURCE_DIR +
         "/tools/fakeremsh\nENV = <<EOT\nPATH=/usr/bin:/bin\nFAKEREMSH_DIR=" + TQ_FIXTURES +
         "/linux\nEOT\n[127.0.0.2]\n[127.0.0.2:" + service + "]\n";
}

// A pass under a clock set back (unset, at 1970; two hours back) after a
// pass at the right time: its records go into no month file, as into no
// RRD file, no month file is made for the older month, the links stay,
// and the log says why; a database's client is not run. Passes going
// forward, a new month's first one included, still write and move the
// links, and a later pass at the right time does not move them back.
TEST_F(Gather, ClockSetBackWritesNoMonthFileAndKeepsTheLink) {
  if (::access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "no faketime";
  e2e::Listener l;
  home.write("trelvix.ini", host_and_database_ini(home, l.word()));
  home.write("fixture", "log=" + home.path("client.log") + "\n");
  const std::string host = home.path("stats/127.0.0.5"), db = home.path("stats/127.0.0.2/" + l.word());
  const std::string link = host + "/127.0.0.5.csv", db_link = db + "/" + l.word() + ".csv";
  // Under faketime: the waits keep the machine's monotonic clock.
  auto pass_at = [&](const std::string& clock) {
    return home.run("/usr/bin/faketime", "-f '" + clock + "' '" + kGather + "'",
                    "FAKETIME_DONT_FAKE_MONOTONIC=1");
  };
  const std::string now = tq::month_file_name(std::time(nullptr));
  auto r = home.run(kGather, "");
  ASSERT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  ASSERT_EQ(records_of(host + "/" + now).size(), 1u);
  ASSERT_EQ(records_of(db + "/" + now).size(), 1u);
  const std::vector<std::string> kept = records_of(host + "/" + now);
  const std::vector<std::string> kept_db = records_of(db + "/" + now);

  for (const char* back : {"@1970-01-01 00:00:00", "-2h"}) {
    SCOPED_TRACE(back);
    fs::remove(home.path("trelvix.log"));
    r = pass_at(back);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the clock went back"), std::string::npos) << r.err;
    EXPECT_EQ(month_files(host), std::set<std::string>{now});
    EXPECT_EQ(month_files(db), std::set<std::string>{now});
    EXPECT_EQ(fs::read_symlink(link), now);
    EXPECT_EQ(fs::read_symlink(db_link), now);
    EXPECT_EQ(records_of(host + "/" + now), kept);
    EXPECT_EQ(records_of(db + "/" + now), kept_db);
    EXPECT_EQ(client_runs().size(), 1u);  // the database's client was not run
    // The host and the database alike by the month of a later month's
    // file (1970) or by their RRD files' last update.
    const std::string said = home.read("trelvix.log");
    const std::string head = "tqgather: ERROR: the clock went back: ";
    int host_lines = 0, db_lines = 0;
    for (const std::string& line : e2e::undated(said)) {
      if (line.starts_with(head) &&
          line.find("; no record written to " + host + "/" + now + " or to an RRD file; ") !=
              std::string::npos)
        ++host_lines;
      if (line.starts_with(head) && line.find(db) != std::string::npos &&
          line.find("; [127.0.0.2:" + l.word() + "] not sampled; ") != std::string::npos)
        ++db_lines;
      if (line.find("the clock went back") != std::string::npos) {
        EXPECT_NE(troubleshooting::row_for(line), "") << line;
      }
    }
    EXPECT_EQ(host_lines, 1) << said;
    EXPECT_EQ(db_lines, 1) << said;
  }

  // The clock right again: the next record follows the first.
  r = home.run(kGather, "");
  EXPECT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  EXPECT_EQ(records_of(host + "/" + now).size(), 2u);
  EXPECT_EQ(client_runs().size(), 2u);

  // A new month's first pass makes its file and moves the links there; a
  // pass at the right time after it leaves them there.
  r = pass_at("+40d");
  const std::string later = tq::month_file_name(std::time(nullptr) + 40 * 86400);
  EXPECT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  EXPECT_EQ(records_of(host + "/" + later).size(), 1u);
  EXPECT_EQ(fs::read_symlink(link), later);
  EXPECT_EQ(fs::read_symlink(db_link), later);
  EXPECT_EQ(client_runs().size(), 3u);
  r = home.run(kGather, "");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(client_runs().size(), 3u);
  EXPECT_EQ(fs::read_symlink(link), later);
  EXPECT_EQ(fs::read_symlink(db_link), later);
  EXPECT_EQ(records_of(host + "/" + now).size(), 2u);
  EXPECT_EQ(records_of(host + "/" + later).size(), 1u);
}

// Every RRD file of a host but cpusys.rrd, and of a database but its
// first, dated a day ahead (a backup restored): one verdict for the whole
// record. No month file and no RRD file takes it, the database's client is
// not run, and the pass ends 1 with one line each that names the files
// ahead and says what to do. Once they are moved away as the line says,
// the next pass stores everywhere and makes new ones in their place.
TEST_F(Gather, FilesAheadButOneKeepTheRecordFromEveryFile) {
  e2e::Listener l;
  home.write("trelvix.ini", host_and_database_ini(home, l.word()));
  home.write("fixture", "log=" + home.path("client.log") + "\n");
  const std::string host = home.path("stats/127.0.0.5"), db = home.path("stats/127.0.0.2/" + l.word());
  auto r = home.run(kGather, "");
  ASSERT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  const std::string now = tq::month_file_name(std::time(nullptr));
  const long ahead = static_cast<long>(std::time(nullptr)) + 86400;
  // Each pass in a second of its own, however fast the machine: a second
  // pass in the first one's second would find that second's record stored.
  const struct {
    std::string dir, spared, outcome;
  } places[] = {
      {host, "cpusys.rrd", "; no record written to " + host + "/" + now + " or to an RRD file; "},
      {db, tq::db_target_table(tq::DbVariant::Gather).front().name + ".rrd",
       "; [127.0.0.2:" + l.word() + "] not sampled; "},
  };
  std::map<std::string, long> spared_last;
  for (const auto& p : places) {
    for (const std::string& name : tqtest::rrd_files(p.dir)) {
      if (name == p.spared) continue;
      ASSERT_TRUE(tqtest::rrd_date_at(p.dir + "/" + name, ahead)) << name;
    }
    spared_last[p.dir] = tqtest::rrd_last_time(p.dir + "/" + p.spared);
  }
  fs::remove(home.path("trelvix.log"));
  e2e::after_second(std::time(nullptr));
  r = home.run(kGather, "");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(client_runs().size(), 1u) << "the database was sampled";
  const std::vector<std::string> said = log();
  for (const auto& p : places) {
    SCOPED_TRACE(p.dir);
    EXPECT_EQ(records_of(p.dir + "/" + now).size(), 1u);
    EXPECT_EQ(tqtest::rrd_last_time(p.dir + "/" + p.spared), spared_last[p.dir]);
    const size_t files = tqtest::rrd_files(p.dir).size();
    const std::string n = std::to_string(files - 1);
    std::vector<std::string> lines;
    for (const std::string& line : said)
      if (line.find(p.dir + " were ") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << home.read("trelvix.log");
    EXPECT_TRUE(lines[0].starts_with("tqgather: ERROR: the clock went back: " + n + " of " +
                                     std::to_string(files) + " RRD files in " + p.dir +
                                     " were last updated after the time of this pass ("))
        << lines[0];
    EXPECT_NE(lines[0].find(" and " + std::to_string(files - 4) + " more" + p.outcome +
                            "if the clock is wrong, set it right; if it is right, move those " + n +
                            " files away: a new one is made in the place of each"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(troubleshooting::row_for(lines[0]), "") << lines[0];
    for (const std::string& name : tqtest::rrd_files(p.dir))
      if (name != p.spared) fs::rename(p.dir + "/" + name, p.dir + "/" + name + ".ahead");
  }
  e2e::after_second(std::time(nullptr));
  r = home.run(kGather, "");
  EXPECT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  EXPECT_EQ(client_runs().size(), 2u);
  for (const auto& p : places) {
    EXPECT_EQ(records_of(p.dir + "/" + now).size(), 2u) << p.dir;
    EXPECT_GT(tqtest::rrd_last_time(p.dir + "/" + p.spared), spared_last[p.dir]) << p.dir;
  }
}

// The verdict at its edges, each pass under a stopped clock: a pass in
// the second that the pass before stored (a pass run by hand right after
// cron's) stores nothing of the host's record, in its month file or its RRD
// files, and says so once; a database's client still runs (it dates its
// record when its sampling ends), and the RRD files that hold that second
// already refuse it in one line. Then as many files dated ahead as files
// not (one of an odd number removed: a missing file tells nothing) is a
// clock set back, said once a directory. Every line of each kind is
// counted: a second verdict's line fails the case.
TEST_F(Gather, SameSecondAndTiedClockGiveOneVerdictEach) {
  if (!tqtest::have_faketime()) GTEST_SKIP() << "no faketime";
  e2e::Listener l;
  home.write("trelvix.ini", host_and_database_ini(home, l.word()));
  home.write("fixture", "log=" + home.path("client.log") + "\n");
  const std::string host = home.path("stats/127.0.0.5"), db = home.path("stats/127.0.0.2/" + l.word());
  const long t0 = tqtest::step_time_ahead(300);
  auto pass_at = [&](long t) {
    return home.run(tqtest::kFaketime, "-f '" + tqtest::faketime_start(t) + "' '" + kGather + "'",
                    "TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1");
  };
  auto r = pass_at(t0);
  ASSERT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  const std::string month = tq::month_file_name(t0);
  const std::string sec = "127.0.0.2:" + l.word();
  const struct {
    const char* name;
    long at;
    bool tie;  // dates as many files ahead as not first
    int status;
    size_t runs;  // of the database's client, so far
    std::map<std::string, size_t> records;
    std::map<std::string, std::string> line;  // the start and a part of each
  } cases[] = {
      {"two passes in one second", t0, false, 0, 2, {{host, 1}, {db, 2}},
       {{host, "tqgather: WARNING: already stored at |; no record written to " + host + "/" +
                   month + " or to an RRD file; run one pass per polling interval"},
        {db, "tqgather: ERROR: already stored at |: 37 RRD files in " + db + " not updated"}}},
      {"as many files ahead as not", t0 + 300, true, 1, 2, {{host, 1}, {db, 2}},
       {{host, "tqgather: ERROR: the clock went back: |; no record written to " + host + "/" +
                   month + " or to an RRD file; "},
        {db, "tqgather: ERROR: the clock went back: |; [" + sec + "] not sampled; "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, long> last;
    for (const std::string& dir : {host, db}) {
      std::vector<std::string> files = tqtest::rrd_files(dir);
      if (c.tie) {
        if (files.size() % 2 == 1) {
          fs::remove(dir + "/" + files.back());
          files.pop_back();
        }
        for (size_t i = 0; i < files.size() / 2; ++i)
          ASSERT_TRUE(tqtest::rrd_date_at(dir + "/" + files[i], c.at + 86400)) << files[i];
      }
      last[dir] = tqtest::rrd_last_time(dir + "/" + files.back());
    }
    fs::remove(home.path("trelvix.log"));
    r = pass_at(c.at);
    EXPECT_EQ(r.status, c.status) << r.err << home.read("trelvix.log");
    EXPECT_EQ(client_runs().size(), c.runs);
    const std::vector<std::string> said = log();
    for (const std::string& dir : {host, db}) {
      SCOPED_TRACE(dir);
      EXPECT_EQ(records_of(dir + "/" + month).size(), c.records.at(dir));
      EXPECT_EQ(tqtest::rrd_last_time(dir + "/" + tqtest::rrd_files(dir).back()), last[dir]);
      std::vector<std::string> lines;
      for (const std::string& line : said)
        if (line.find(" in " + dir + " were ") != std::string::npos ||
            line.find(" in " + dir + " not ") != std::string::npos)
          lines.push_back(line);
      ASSERT_EQ(lines.size(), 1u) << home.read("trelvix.log");
      const std::string& want = c.line.at(dir);
      const size_t bar = want.find('|');
      EXPECT_TRUE(lines[0].starts_with(want.substr(0, bar))) << lines[0];
      EXPECT_NE(lines[0].find(want.substr(bar + 1)), std::string::npos) << lines[0];
      EXPECT_NE(troubleshooting::row_for(lines[0]), "") << lines[0];
    }
    // No other verdict: the lines of each kind are the two above alone.
    size_t verdicts = 0;
    for (const std::string& line : said)
      verdicts += line.find("the clock went back") != std::string::npos ||
                  line.find("already stored") != std::string::npos;
    EXPECT_EQ(verdicts, 2u) << home.read("trelvix.log");
  }
}

// One pass of a zone change: the zone, the local time the pass runs at
// there (faketime reads it in that zone), and whether it stores its record.
struct ZonedPass {
  const char* zone;
  const char* local;
  bool stored = true;
};

// The number of records of each month file of a directory.
std::map<std::string, size_t> records_by_month(const std::string& dir) {
  std::map<std::string, size_t> out;
  for (const std::string& m : month_files(dir)) out[m] = records_of(dir + "/" + m).size();
  return out;
}

// Passes whose time zones differ (cron's TZ=UTC, a shell's New York, a
// zone east of both) take each record, in the month and across a month's
// end, where a later month's file made by an eastern pass takes the
// records of a western one: the RRD files, the host's month file and the
// database's client alike. A clock set back under another zone is still
// refused, by the RRD files' last update.
TEST_F(Gather, PassesUnderAnotherTimeZoneStoreEveryRecord) {
  if (::access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "no faketime";
  for (const char* z : {"America/New_York", "Asia/Tokyo"})
    if (!fs::exists(std::string("/usr/share/zoneinfo/") + z)) GTEST_SKIP() << "no zone " << z;
  const char *utc = "UTC", *west = "America/New_York", *east = "Asia/Tokyo";
  const struct {
    const char* name;
    std::vector<ZonedPass> passes;
    std::map<std::string, size_t> months;  // records of each month file at the end
    std::string link;
  } cases[] = {
      {"west after UTC within a month",
       {{utc, "2026-12-10 12:00:00"}, {west, "2026-12-10 07:10:00"},
        {west, "2026-12-10 07:20:00"}, {utc, "2026-12-10 12:30:00"},
        {west, "2026-12-10 07:40:00"}},
       {{"202612.csv", 5}},
       "202612.csv"},
      {"west after UTC across a month's end",
       {{utc, "2026-12-01 02:00:00"}, {west, "2026-11-30 21:10:00"},
        {east, "2026-12-01 11:20:00"}, {west, "2026-11-30 21:30:00"}},
       {{"202612.csv", 4}},
       "202612.csv"},
      {"east, then west, whose month has its file",
       {{west, "2026-11-30 15:50:00"}, {east, "2026-12-01 06:00:00"},
        {west, "2026-11-30 16:10:00"}, {utc, "2026-11-30 21:20:00"}},
       {{"202611.csv", 1}, {"202612.csv", 3}},
       "202612.csv"},
      {"a clock set back an hour under another zone",
       {{utc, "2026-12-01 02:00:00"}, {west, "2026-11-30 20:10:00", false},
        {west, "2026-11-30 21:10:00"}},
       {{"202612.csv", 2}},
       "202612.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    h.install_client("dbstatx.p");
    e2e::Listener l;
    h.write("trelvix.ini", host_and_database_ini(h, l.word()));
    h.write("fixture", "log=" + h.path("client.log") + "\n");
    const std::string host = h.path("stats/127.0.0.5"), db = h.path("stats/127.0.0.2/" + l.word());
    long host_last = 0, db_last = 0;
    size_t runs = 0;
    for (const ZonedPass& p : c.passes) {
      SCOPED_TRACE(std::string(p.zone) + " " + p.local);
      fs::remove(h.path("trelvix.log"));
      const auto r = h.run("/usr/bin/faketime", std::string("-f '@") + p.local + "' '" + kGather + "'",
                           std::string("FAKETIME_DONT_FAKE_MONOTONIC=1 TZ=") + p.zone);
      const long host_now = tqtest::rrd_last_time(host + "/cpusys.rrd");
      const long db_now = tqtest::rrd_last_time(db + "/" + tq::db_target_table(tq::DbVariant::Gather).front().name + ".rrd");
      size_t runs_now = 0;
      for (const std::string& line : e2e::lines_of(h.read("client.log")))
        runs_now += line.rfind("argv=", 0) == 0;
      if (p.stored) {
        EXPECT_EQ(r.status, 0) << r.err << h.read("trelvix.log");
        EXPECT_GT(host_now, host_last);
        EXPECT_GT(db_now, db_last);
        EXPECT_EQ(runs_now, runs + 1);
      } else {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("the clock went back"), std::string::npos) << r.err;
        EXPECT_EQ(host_now, host_last);
        EXPECT_EQ(runs_now, runs);
      }
      host_last = host_now, db_last = db_now, runs = runs_now;
    }
    EXPECT_EQ(records_by_month(host), c.months);
    EXPECT_EQ(records_by_month(db), c.months);
    EXPECT_EQ(fs::read_symlink(host + "/127.0.0.5.csv"), c.link);
    EXPECT_EQ(fs::read_symlink(db + "/" + l.word() + ".csv"), c.link);
  }
}

// A later month's file that a wrong clock left (its pass made it and moved
// the links there) keeps records out until the clock reaches that month:
// the line says which file to move away and that the next pass puts the
// link back, and once it is moved the next pass writes and does so.
TEST_F(Gather, LaterMonthFileOfAWrongClockIsNamedToBeMovedAway) {
  e2e::Listener l;
  home.write("trelvix.ini", host_and_database_ini(home, l.word()));
  home.write("fixture", "log=" + home.path("client.log") + "\n");
  auto r = home.run(kGather, "-n");
  ASSERT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  const std::string now = tq::month_file_name(std::time(nullptr));
  const std::string ahead = tq::month_file_name(std::time(nullptr) + 400 * 86400);
  const struct {
    std::string dir, link, sampled;
  } places[] = {
      {home.path("stats/127.0.0.5"), "127.0.0.5.csv",
       "; no record written to " + home.path("stats/127.0.0.5/" + ahead)},
      {home.path("stats/127.0.0.2/" + l.word()), l.word() + ".csv",
       "; [127.0.0.2:" + l.word() + "] not sampled"},
  };
  for (const auto& p : places) {
    e2e::spit(p.dir + "/" + ahead, "# h\n\n");
    fs::remove(p.dir + "/" + p.link);
    fs::create_symlink(ahead, p.dir + "/" + p.link);
  }
  fs::remove(home.path("trelvix.log"));
  r = home.run(kGather, "-n");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> said = log();
  for (const auto& p : places) {
    SCOPED_TRACE(p.dir);
    const std::string file = p.dir + "/" + ahead;
    const auto line = std::find_if(said.begin(), said.end(), [&](const std::string& s) {
      return s.starts_with("tqgather: ERROR: the clock went back: " + file + " is the month file of ");
    });
    ASSERT_NE(line, said.end()) << home.read("trelvix.log");
    EXPECT_TRUE(line->ends_with(p.sampled + "; if the clock is right, move " + file +
                                " away: the next pass puts " + p.dir + "/" + p.link +
                                " back on this month's file"))
        << *line;
    EXPECT_NE(troubleshooting::row_for(*line), "") << *line;
    EXPECT_EQ(records_of(p.dir + "/" + now).size(), 1u);
    fs::rename(file, home.path(ahead + "." + p.link));
  }
  EXPECT_EQ(client_runs().size(), 1u);
  r = home.run(kGather, "-n");
  EXPECT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  EXPECT_EQ(client_runs().size(), 2u);
  for (const auto& p : places) {
    EXPECT_EQ(fs::read_symlink(p.dir + "/" + p.link), now);
    EXPECT_EQ(records_of(p.dir + "/" + now).size(), 2u);
  }
}

TEST_F(Gather, DatabaseStillSampledInTheBackgroundIsLeftAlone) {
  e2e::Listener l;
  // The pass waits for the guard within its command time limit.
  home.write("trelvix.ini", defaults("command_timeout = 1\n") + "[127.0.0.2]\n[127.0.0.2:" +
                                l.word() + "]\ndbinterval = 2\n");
  fs::create_directories(home.flagdir);
  // A background sampling of this database holds its guard.
  std::string guard = home.flagdir + "/127.0.0.2." + l.word() + ".bg";
  int fd = ::open(guard.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto r = home.run(kGather, "-n");
  ::close(fd);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(client_runs().empty());
  // Nothing names its holder: nobody is signalled.
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "tqgather: ERROR: the guard of [127.0.0.2:" + l.word() +
                       "] is still held after 3 s and its holder could not be proven: no "
                       "holder is recorded; nothing signalled, not started"}));
  // Once it has ended, the next pass samples the database again.
  home.run(kGather, "-n");
  EXPECT_EQ(client_runs().size(), 1u);
}

TEST_F(Gather, UnsetTypeAndDescriptionLeaveTheHeaderEmpty) {
  e2e::Listener l;
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + l.word() +
                                "]\ndbtype = 0\ndbdesc =\n");
  auto r = home.run(kGather, "-n");
  ASSERT_EQ(r.status, 0) << r.err;
  time_t now = std::time(nullptr);
  char month[64];
  std::strftime(month, sizeof month, "%B %Y", std::localtime(&now));
  auto lines = e2e::lines_of(home.read("stats/127.0.0.2/" + l.word() + "/" +
                                       tq::month_file_name(now)));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], std::string("#  database  (host 127.0.0.2) - statistics for ") + month);
}

TEST_F(Gather, MonthFileThatCannotBeCreatedEndsThePass) {
  e2e::Listener a, b;
  std::string lo = std::min(a.word(), b.word()), hi = std::max(a.word(), b.word());
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + lo + "]\n[127.0.0.2:" +
                                hi + "]\n");
  const std::string path =
      home.path("stats/127.0.0.2/" + lo + "/" + tq::month_file_name(std::time(nullptr)));
  fs::create_directories(path);
  auto r = home.run(kGather, "-n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(), (std::vector<std::string>{"tqgather: ERROR: could not create " + path +
                                             ": Is a directory"}));
  EXPECT_TRUE(client_runs().empty());  // the later service is not sampled either
  EXPECT_FALSE(fs::exists(home.flagdir + "/tqgather.run"));
}

TEST_F(Gather, HomeDirectoryAndRelativeConfiguration) {
  fs::create_directories(home.path("bin"));
  home.write("my.ini", defaults("statdir = st\n"));
  struct {
    const char* name;
    std::string start, trelvix;
  } cases[] = {
      {"started in bin", home.path("bin"), ""},
      {"TRELVIX of bin/", "/", home.path("bin/")},
      {"TRELVIX of 0", home.path("bin"), "0"},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path("st"));
    // The pass started from c.start with these arguments; its status goes to "rc".
    auto cmd = [&](const std::string& args) {
      return "cd '" + c.start + "' && env -i TRELVIX='" + c.trelvix + "'" +
             tqtest::sanitizer_env_words() + " '" + kGather + "' " +
             args + " >/dev/null 2>&1; echo $? >'" + home.path("rc") + "'";
    };
    // -n -help: the option is removed and -help names a file that is not there.
    ASSERT_EQ(std::system(cmd("-n -help my.ini").c_str()), 0);
    EXPECT_EQ(home.read("rc"), "2\n") << c.name;  // -help is the candidate, not my.ini
    ASSERT_EQ(std::system(cmd("-n my.ini").c_str()), 0);
    EXPECT_EQ(home.read("rc"), "0\n") << c.name;
    EXPECT_TRUE(fs::is_directory(home.path("st"))) << c.name;  // relative to the home
  }
}

// The values of one host read through the fake remote shell from its own
// outputs (<home>/fake/127.0.0.5/<key>); the host's other commands are
// missing there and fail.
class HostileHost : public Gather {
 protected:
  void answer(const std::string& key, const std::string& text) {
    home.write("fake/127.0.0.5/" + key, text);
  }
  std::string config(const std::string& system = "") const {
    std::string ini = defaults(system);
    ini.replace(ini.find("\nEOT\n"), 5, "\nFAKEREMSH_DIR=" + home.path("fake") + "\nEOT\n");
    return ini + "[127.0.0.5]\nostype = linux\nifs = eth0 eth1 eth2\nremsh = " + TQ_SOURCE_DIR +
           "/tools/fakeremsh\n";
  }
  // The record's fields (the last line of the month file).
  std::vector<std::string> record() const {
    std::string csv = home.read("stats/127.0.0.5/" + tq::month_file_name(std::time(nullptr)));
    auto lines = e2e::lines_of(csv);
    if (lines.empty()) return {};
    return e2e::csv_fields(lines.back());
  }
  // A pass of `program` ("tqgather", "tqgather2") and how long it took, in
  // seconds.
  e2e::Run timed_pass(const std::string& program, double& took) {
    const auto t0 = std::chrono::steady_clock::now();
    e2e::Run r = home.run(e2e::build("gather/" + program), "-n");
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
  }
  std::string stored(const std::string& target) const {
    auto l = tqtest::rrd_lastupdate(home.path("stats/127.0.0.5/" + target + ".rrd"));
    std::string out;
    for (const auto& v : l.values) out += (out.empty() ? "" : " ") + v;
    return out;
  }
};

// Counters that are negative or do not fit 64 bits are unknown, each value
// alone; a sum over an interface without its reading is unknown; a rate
// too long for a number is blank like 1e400; remote bytes in a warning are
// escaped; a failing command's line ends with its standard error.
TEST_F(HostileHost, ReadingsThatCannotBeAreUnknown) {
  home.write("trelvix.ini", config());
  answer("bin_netstat_-i",
         std::string("Kernel Interface table\n"
                     "Iface   MTU    RX-OK RX-ERR RX-DRP RX-OVR    TX-OK TX-ERR TX-DRP TX-OVR Flg\n"
                     "eth0   1500 -2767001      3      0 0       1647002      4      0      0 BMRU\n"
                     "eth1   1500 123456789012345678901234567890 0 0 0 4294967296 0 0 0 BMRU\n"
                     "eth2   1500 18446744073709551616 0 0 0 5 -1 0 0 BMRU\n"
                     "e,t\x01h 1500 1 0 0 0 1 0 0 0 BMRU\n"
                     "bad") + std::string(1, '\0') + "if 1500 1 0 0 0 1 0 0 0 BMRU\n");
  std::string sar = e2e::slurp(std::string(TQ_FIXTURES) + "/linux/sar_sysstat12.txt");
  sar.replace(sar.rfind("397.40"), 6, std::string(400, '9'));
  answer("usr_bin_sar", sar);
  auto r = home.run(kGather, "");
  EXPECT_EQ(r.status, 0) << r.err;

  auto f = record();
  ASSERT_EQ(f.size(), static_cast<size_t>(tq::kUnixFields))
      << "fields of the UNIX record\n" << home.read("trelvix.log");
  EXPECT_EQ(f[tq::value_field(tq::kCswtch)], "");  // cswch/s of 400 digits
  EXPECT_EQ(f[tq::kInterfacesField], "eth0=:1647002:3:4 eth1=:4294967296:0:0 eth2=:5:0:");
  EXPECT_EQ(stored("if_eth0"), "U 1647002");
  EXPECT_EQ(stored("if_eth1"), "U 4294967296");
  EXPECT_EQ(stored("network"), "U 4296614303");  // every tx known, not every rx
  EXPECT_EQ(stored("cswitch"), "U");

  const std::string log = home.read("trelvix.log");
  for (unsigned char c : log) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << int(c);
  EXPECT_NE(log.find("interface name 'e,t\\x01h' holds"), std::string::npos) << log;
  EXPECT_NE(log.find("bad\\x00if"), std::string::npos) << log;
  // A command the host lacks: its line ends with what the shell said.
  EXPECT_NE(log.find(" 127.0.0.5 env LC_ALL=C /usr/bin/uptime: exit status 127: fakeremsh: "
                     "127.0.0.5: /usr/bin/uptime: not found\n"),
            std::string::npos)
      << log;
}

// Passes at chosen times of a host whose eth0 started again while a pass
// was missed: its counters far below the readings 540 s before, which
// librrd takes for a 32-bit wrap of 7.95 million packets a second, within
// the interfaces' maximum. Those steps are a gap, and the next pass counts
// from the new readings; eth1's counter wrapping at 2^32 stays 100 a second.
TEST_F(HostileHost, InterfaceThatStartedAgainIsAGapAndAWrapStaysARate) {
  if (!tqtest::have_faketime()) GTEST_SKIP() << "no faketime";
  home.write("trelvix.ini", config());
  const long t0 = tqtest::step_time_ahead(300);
  const struct {
    long at;
    const char* eth0;  // RX-OK, TX-OK
    const char* eth1;
  } passes[] = {
      {t0, "82000000 0 0 0 41000000", "4294900000 0 0 0 100"},
      {t0 + 300, "82030000 0 0 0 41015000", "4294930000 0 0 0 400"},
      {t0 + 840, "1000 0 0 0 500", "16704 0 0 0 940"},
      {t0 + 1140, "31000 0 0 0 15500", "46704 0 0 0 1240"},
      {t0 + 1440, "61000 0 0 0 30500", "76704 0 0 0 1540"},
  };
  for (const auto& p : passes) {
    answer("bin_netstat_-i",
           std::string("Kernel Interface table\n"
                       "Iface   MTU    RX-OK RX-ERR RX-DRP RX-OVR    TX-OK TX-ERR TX-DRP TX-OVR Flg\n"
                       "eth0   1500 ") + p.eth0 + " 0 0 0 BMRU\neth1   1500 " + p.eth1 +
               " 0 0 0 BMRU\n");
    auto r = home.run(tqtest::kFaketime,
                      "-f '" + tqtest::faketime_start(p.at) + "' '" + kGather + "'",
                      "TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1");
    ASSERT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  }
  const struct {
    const char* target;
    std::vector<tqtest::StepAverages> steps;
  } targets[] = {
      {"if_eth0",
       {{t0 + 300, {100, 50}}, {t0 + 600, {NAN, NAN}}, {t0 + 900, {NAN, NAN}},
        {t0 + 1200, {100, 50}}}},
      {"if_eth1",
       {{t0 + 300, {100, 1}}, {t0 + 600, {100, 1}}, {t0 + 900, {100, 1}},
        {t0 + 1200, {100, 1}}}},
      // The sum of both is past 32 bits before the restart.
      {"network", {{t0 + 600, {NAN, NAN}}, {t0 + 1200, {200, 51}}}},
  };
  for (const auto& t : targets)
    EXPECT_EQ(tqtest::steps_not_as_wanted(home.path("stats/127.0.0.5/") + t.target + ".rrd", t0,
                                          t.steps),
              std::vector<std::string>{})
        << t.target;
}

// An AIX host whose df prints a size of 23 digits, beyond what a long
// long holds: that size is no reading, an empty field of the record and
// unknown in its graph (it was a negative size, and the sanitizer build
// ended the pass there); its free space and inodes, and the other file
// systems, are read as ever.
TEST_F(HostileHost, AixSizeBeyondRangeIsUnknown) {
  fs::copy(std::string(TQ_FIXTURES) + "/aix", home.path("fake"), fs::copy_options::recursive);
  std::string ini = config();
  ini.replace(ini.find("ostype = linux"), 14, "ostype = aix\nfss = /big /usr");
  home.write("trelvix.ini", ini);
  answer("usr_bin_df_-v",
         e2e::slurp(std::string(TQ_FIXTURES) + "/aix/df_v.txt") +
             "/dev/bighd   12345678901234567890123         1       998    1%       40       60"
             "     1% /big\n");
  auto r = home.run(kGather, "");
  EXPECT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  const auto f = record();
  ASSERT_EQ(f.size(), static_cast<size_t>(tq::kUnixFields)) << home.read("trelvix.log");
  EXPECT_EQ(f[tq::kFileSystemsField],
            "/=131072:499:100:60 /big=:499:100:60 /data=524288:262144:10000:9000 "
            "/usr=2097152:499:50000:20000");
  EXPECT_EQ(stored("fs%big"), "U U");
  EXPECT_EQ(stored("in%big"), "40 100");
  EXPECT_EQ(stored("fs%usr"), "2146972672 2147483648");
}

// A remote shell named without a path is looked up in the host's PATH as
// execvp looks it up: a file of that name that cannot be run (no execute
// bit) is passed over for the next directory's.
TEST_F(HostileHost, PathLookupPassesOverAFileThatCannotBeRun) {
  answer("usr_bin_uptime", " 06:01:34 up 5 min,  0 user,  load average: 0.10, 0.20, 0.04\n");
  home.write("noexec/fakesh", "#!/bin/sh\nexit 99\n");
  fs::permissions(home.path("noexec/fakesh"), fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(home.path("bin"));
  fs::create_symlink(TQ_SOURCE_DIR "/tools/fakeremsh", home.path("bin/fakesh"));
  std::string ini = config();
  ini.replace(ini.find("PATH=/usr/bin:/bin"), 18,
              "PATH=" + home.path("noexec") + ":" + home.path("bin") + ":/usr/bin:/bin");
  ini.replace(ini.find(TQ_SOURCE_DIR "/tools/fakeremsh"),
              std::string(TQ_SOURCE_DIR "/tools/fakeremsh").size(), "fakesh");
  home.write("trelvix.ini", ini);
  auto r = home.run(kGather, "-n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string log = home.read("trelvix.log");
  EXPECT_EQ(log.find("could not start"), std::string::npos) << log;
  EXPECT_EQ(log.find("Permission denied"), std::string::npos) << log;
  EXPECT_EQ(record().at(2), "300") << log;  // the uptime read
}

// A host command whose process moves to a process group of its own and
// there starts three that join the command's group again a moment later
// (the stand-in client's rejoin=), while the command still runs: those
// three are ended at the command's limit with the one WARNING that counts
// them, in either gatherer, and the process outside the group is never
// signalled, whether it runs on or ended at once. So too where it starts
// them in the command's group and then leaves for a session of its own,
// and where they start two levels below it (one of its group between).
// Where they try to join only once the command has ended with nothing else
// in its group, the group is gone with the command: they are refused, run
// on in their own group, and nothing is said. Before, the pass kept the
// group while they could still join, and ended them at the limit.
TEST_F(HostileHost, WhatRejoinsACommandsGroupEndsAtItsLimit) {
  const std::string pids = home.path("rejoin");
  home.write("bin/rejoinsh",
             "#!/bin/sh\n"
             "case \"$*\" in\n"
             "  */usr/bin/uptime)\n"
             "    PROGRES_FIXTURE=" + home.path("fx") + " " + e2e::build("tools/_progres") +
                 " >/dev/null\n"
             "    sleep \"$(cat " + home.path("runs") + ")\"\n"
             "    echo ' 06:01:34 up 5 min,  0 user,  load average: 0.10, 0.20, 0.04'\n"
             "    exit 0 ;;\n"
             "esac\n"
             "exec " + std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh \"$@\"\n");
  fs::permissions(home.path("bin/rejoinsh"), fs::perms::owner_all);
  std::string ini = config("command_timeout = 5\n");
  ini.replace(ini.find(TQ_SOURCE_DIR "/tools/fakeremsh"),
              std::string(TQ_SOURCE_DIR "/tools/fakeremsh").size(), home.path("bin/rejoinsh"));
  home.write("trelvix.ini", ini);
  const struct {
    const char* own;
    const char* runs;   // how long the command runs on once they are started
    const char* after;  // when they try to join
    bool joins;
    const char* depth = "1";  // how far below the one in its own group they start
  } cases[] = {
      {"sleep", "2", "0.2", true},   {"exit", "2", "0.2", true},
      {"session", "0", "0.2", true},  // in the group from the start
      {"sleep", "0", "2", false},    {"exit", "0", "2", false},
      {"sleep", "2", "0.2", true, "2"},
  };
  for (const std::string program : {"tqgather", "tqgather2"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(program + ", own group: " + c.own + ", joining after " + c.after + " s, " +
                   c.depth + " levels below it");
      fs::remove(pids);
      fs::remove(home.path("trelvix.log"));
      home.write("runs", c.runs);
      home.write("fx", "rejoin=" + pids + "\nrejoin_own=" + c.own + "\nrejoin_after=" + c.after +
                           "\nrejoin_depth=" + c.depth + "\n");
      auto r = home.run(e2e::build("gather/" + program), "-n");
      EXPECT_EQ(r.status, 0) << r.err;
      const tqtest::Rejoiners left = tqtest::rejoiners_in(pids, true);
      ASSERT_GT(left.own, 0) << home.read("rejoin");
      ASSERT_EQ(left.rejoined.size(), 3u) << home.read("rejoin");
      EXPECT_EQ((c.joins ? left.joined : left.refused).size(), 3u) << home.read("rejoin");
      for (const pid_t p : left.rejoined) {
        if (c.joins) {
          EXPECT_TRUE(tqtest::ended_within(p, 10)) << p;
        } else {
          EXPECT_TRUE(tqtest::process_running(p)) << p;
          ::kill(p, SIGKILL);
        }
      }
      if (std::string(c.own) != "exit") {
        EXPECT_TRUE(tqtest::process_running(left.own));
        ::kill(-left.own, SIGKILL);  // with the chain below it
      }
      const std::string log = home.read("trelvix.log");
      const std::string warning = program + ": WARNING: [127.0.0.5] " +
                                  home.path("bin/rejoinsh") +
                                  " 127.0.0.5 env LC_ALL=C /usr/bin/uptime: what it left running "
                                  "in its process group kept it waiting to its limit of 5 s; "
                                  "ended 3 processes\n";
      if (c.joins)
        EXPECT_NE(log.find(warning), std::string::npos) << log;
      else
        EXPECT_EQ(log.find("what it left running"), std::string::npos) << log;
      EXPECT_EQ(record().at(2), "300");  // the uptime read
    }
  }
}

// A remote shell wrapper that leaves a helper in a process group of its
// own, in its session or in a session of its own (bash's `set -m; helper
// &`, `timeout 600 helper &`, `setsid helper &`) for one of the host's
// commands: the helper is no part of the
// command, neither waited for nor signalled, and nothing is said of it;
// the pass goes on at once, in either gatherer. Before, the pass followed
// the command's session up to its limit (here 40 s), said nothing, and
// left the helper running.
TEST_F(HostileHost, AHelperThatLeftTheCommandsGroupIsNotWaitedFor) {
  const std::string pid_file = home.path("helper");
  for (const std::string& wrapper : tqtest::helper_wrappers(pid_file)) {
    home.write("bin/helpersh", "#!/bin/bash\n"
                               "case \"$*\" in\n"
                               "  */usr/bin/uptime) " + wrapper + " ;;\n"
                               "esac\n"
                               "exec " + std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh \"$@\"\n");
    fs::permissions(home.path("bin/helpersh"), fs::perms::owner_all);
    answer("usr_bin_uptime", " 06:01:34 up 5 min,  0 user,  load average: 0.10, 0.20, 0.04\n");
    std::string ini = config("command_timeout = 40\n");
    ini.replace(ini.find(TQ_SOURCE_DIR "/tools/fakeremsh"),
                std::string(TQ_SOURCE_DIR "/tools/fakeremsh").size(), home.path("bin/helpersh"));
    home.write("trelvix.ini", ini);
    for (const std::string program : {"tqgather", "tqgather2"}) {
      SCOPED_TRACE(program + ": " + wrapper);
      fs::remove(pid_file);
      fs::remove(home.path("trelvix.log"));
      double took = 0;
      const e2e::Run r = timed_pass(program, took);
      EXPECT_EQ(r.status, 0) << r.err;
      const pid_t helper = tqtest::helper_in(pid_file);
      ASSERT_GT(helper, 0);
      EXPECT_TRUE(tqtest::process_running(helper));
      ::kill(-helper, SIGKILL);
      // Far below the command's limit of 40 s.
      EXPECT_LT(took, 20);
      const std::string log = home.read("trelvix.log");
      EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
      EXPECT_EQ(record().at(2), "300") << log;  // the uptime read
    }
  }
}

// A remote shell's wrapper that leaves a helper running at each of the
// host's commands, written as the installation guide gives the line, under
// /bin/sh (dash on Debian, which has no job control without a terminal)
// and under bash: the pass costs nothing for it, in either gatherer. It
// ends far below one command's limit with nothing said, and every helper
// runs on, never signalled. The guide's `set -m; helper &` left each helper
// in its command's group under dash, holding its output: each of the
// host's 13 commands waited its whole limit, with a WARNING.
TEST_F(HostileHost, AHelperAsTheGuideLeavesItCostsAPassNothing) {
  const std::string form = tqtest::helper_form_in_markdown(
      e2e::slurp(TQ_SOURCE_DIR "/docs/install.md"), "## 7. Schedule the gatherer");
  ASSERT_FALSE(form.empty()) << "docs/install.md gives no line that leaves a helper";
  const std::string helpers = home.path("helpers");
  // The helper: it writes its pid, then sleeps.
  std::vector<std::string> line{form};
  const std::string sleeper = "sh -c 'echo $$ >> " + helpers + "; exec sleep 600'";
  ASSERT_EQ(readme::replace_text(line, "helper", sleeper), 1) << form;
  answer("usr_bin_uptime", " 06:01:34 up 5 min,  0 user,  load average: 0.10, 0.20, 0.04\n");
  const int limit = 20;
  std::string ini = config("command_timeout = " + std::to_string(limit) + "\n");
  ini.replace(ini.find(TQ_SOURCE_DIR "/tools/fakeremsh"),
              std::string(TQ_SOURCE_DIR "/tools/fakeremsh").size(), home.path("bin/helpersh"));
  home.write("trelvix.ini", ini);
  for (const std::string shell : {"/bin/sh", "/bin/bash"}) {
    home.write("bin/helpersh", "#!" + shell + "\n" + line[0] + "\nexec " +
                                   std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh \"$@\"\n");
    fs::permissions(home.path("bin/helpersh"), fs::perms::owner_all);
    for (const std::string program : {"tqgather", "tqgather2"}) {
      SCOPED_TRACE(program + ", a wrapper under " + shell + ": " + line[0]);
      fs::remove(helpers);
      fs::remove(home.path("trelvix.log"));
      double took = 0;
      const e2e::Run r = timed_pass(program, took);
      EXPECT_EQ(r.status, 0) << r.err;
      const std::vector<std::string> started = e2e::lines_of(home.read("helpers"));
      EXPECT_EQ(started.size(), 13u) << home.read("helpers");  // one per command
      for (const std::string& pid : started) {
        const pid_t helper = static_cast<pid_t>(std::atol(pid.c_str()));
        EXPECT_TRUE(tqtest::process_running(helper)) << helper;
        ::kill(helper, SIGKILL);
      }
      EXPECT_LT(took, limit);  // not one command's limit
      const std::string log = home.read("trelvix.log");
      EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
      EXPECT_EQ(record().at(2), "300") << log;  // the uptime read
      // One pass of the old line waits 13 limits: one is enough to tell.
      if (HasFailure()) return;
    }
  }
}

// A host command that ends while something it started still holds its
// output, and that writes to standard error on the way: its reading stands,
// the host's other commands run, what it left behind is ended at the
// command's limit with one WARNING, and the programs' standard error
// (tqgather.err) holds each line of the host's commands dated and under the
// host's name, escaped by character (a C1 control too) and cut between
// characters with a mark that says how much was left out, as for every line
// there.
TEST_F(HostileHost, CommandsLeftRunningAndTheirStandardError) {
  const std::string pids = home.path("pids"), calls = home.path("calls");
  home.write("bin/lingersh",
             "#!/bin/sh\n"
             "case \"$*\" in\n"
             "  */usr/bin/uptime)\n"
             "    printf 'first\\n\\001 bell\\n%03000d\\n' 0 >&2\n"
             // A CSI as U+009B, a raw 0x9b and a line of 1100 "é" (2200 bytes).
             "    printf '\\302\\23331m csi \\23331m raw\\n' >&2\n"
             "    for i in $(seq 1100); do printf '\\303\\251'; done >&2\n"
             "    printf '\\nno end' >&2\n"
             "    echo ' 06:01:34 up 5 min,  0 user,  load average: 0.10, 0.20, 0.04'\n"
             "    sleep 600 &\n"
             "    echo $! > " + pids + "\n"
             "    exit 0 ;;\n"
             "esac\n"
             "exec " + std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh --log " + calls + " \"$@\"\n");
  fs::permissions(home.path("bin/lingersh"), fs::perms::owner_all);
  std::string ini = config("command_timeout = 2\n");
  ini.replace(ini.find(TQ_SOURCE_DIR "/tools/fakeremsh"), std::string(TQ_SOURCE_DIR "/tools/fakeremsh").size(),
              home.path("bin/lingersh"));
  home.write("trelvix.ini", ini);
  const std::regex dated("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}  (.*)");
  for (const std::string program : {"tqgather", "tqgather2"}) {
    SCOPED_TRACE(program);
    fs::remove(pids);
    fs::remove(calls);
    fs::remove(home.path("trelvix.log"));
    auto r = home.run(e2e::build("gather/" + program), "-n");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = home.read("trelvix.log");
    const std::string ended = program + ": WARNING: [127.0.0.5] " + home.path("bin/lingersh") +
                             " 127.0.0.5 env LC_ALL=C /usr/bin/uptime: what it left running in "
                             "its process group kept it waiting to its limit of 2 s; ended 1 "
                             "process\n";
    EXPECT_NE(log.find(ended), std::string::npos) << log;
    EXPECT_EQ(log.find("/usr/bin/uptime"), log.find(ended) + ended.find("/usr/bin/uptime")) << log;
    EXPECT_EQ(log.find("skipped"), std::string::npos) << log;
    EXPECT_NE(home.read("calls").find("127.0.0.5 env LC_ALL=C /bin/netstat -i\n"), std::string::npos)
        << home.read("calls");
    EXPECT_EQ(record().at(2), "300");  // the uptime read
    const pid_t left = std::atoi(home.read("pids").c_str());
    ASSERT_GT(left, 0);
    EXPECT_TRUE(tqtest::ended_within(left, 10));

    std::vector<std::string> said;
    for (const auto& l : e2e::lines_of(r.err)) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(l, m, dated)) << l;
      said.push_back(m[1]);
    }
    const std::string host = program + ": 127.0.0.5: ";
    // Cut between characters, room kept for the widest mark: 1008 "é"
    // (2016 bytes of the 2200) and the mark.
    std::string e_line;
    for (int i = 0; i < 1008; ++i) e_line += "\xc3\xa9";
    const std::vector<std::string> first{
        host + "first", host + "\\x01 bell",
        host + std::string(2016, '0') + " [line cut: 984 bytes left out]",
        host + "\\xc2\\x9b31m csi \\x9b31m raw",
        host + e_line + " [line cut: 184 bytes left out]", host + "no end"};
    const auto at = std::find(said.begin(), said.end(), first[0]);
    ASSERT_LE(first.size(), static_cast<size_t>(said.end() - at)) << r.err;
    EXPECT_EQ(std::vector<std::string>(at, at + first.size()), first) << r.err;
    EXPECT_NE(std::find(said.begin(), said.end(),
                        host + "fakeremsh: 127.0.0.5: /bin/netstat: not found"),
              said.end())
        << r.err;
  }
}

// A full disk under the log: a line is never written in part; it goes whole
// to standard error, the pass goes on and ends with status 1 and one line
// saying why. With room again, the next line starts a line of its own.
TEST_F(Gather, FullLogDiskLosesNoLineAndEndsNonZero) {
  tqtest::SmallTmpfs disk;
  TQ_NEED_TMPFS(disk);
  const std::string logfile = disk.path("trelvix.log");
  // Eight bytes of room are left in the log's last page.
  const std::string before = std::string(4095 - 8, 'x') + "\n";
  e2e::spit(logfile, before);
  disk.fill();
  home.write("trelvix.ini", defaults("logfile = " + logfile + "\n") +
                                "[127.0.0.2]\n[127.0.0.2:no-such-service]\n");
  auto r = home.run(kGather, "-n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(e2e::slurp(logfile), before);
  auto err = e2e::lines_of(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_NE(err[0].find("  tqgather: ERROR: [127.0.0.2:no-such-service]: the service "
                        "'no-such-service' is neither a port number nor a name in the services "
                        "database; not sampled"),
            std::string::npos)
      << err[0];
  EXPECT_EQ(err[1].substr(26), "tqgather: ERROR: this pass ends with status 1: the log file " +
                                   logfile + " could not be written: No space left on device");
  EXPECT_FALSE(fs::exists(home.flagdir + "/tqgather.run"));
  disk.free();
  r = home.run(kGather, "-n");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string after = e2e::slurp(logfile);
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  EXPECT_EQ(e2e::lines_of(after.substr(before.size())).size(), 1u) << after;
}

// RRD files that cannot be made: the status line names the first of
// them and counts the others, so that tqgather.err alone says where to
// look.
TEST_F(HostileHost, StatusLineNamesTheRrdFilesNotWritten) {
  home.write("trelvix.ini", config());
  answer("bin_netstat_-i", e2e::slurp(std::string(TQ_FIXTURES) + "/linux/netstat_nettools2.txt"));
  const std::string dir = home.path("stats/127.0.0.5");
  for (const char* target : {"if_eth1", "network"})
    fs::create_directories(dir + "/" + target + ".rrd");
  auto r = home.run(kGather, "");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string log = home.read("trelvix.log");
  const std::regex refused("ERROR: could not create RRD file: (\\S+\\.rrd): not a regular file");
  std::smatch first;
  ASSERT_TRUE(std::regex_search(log, first, refused)) << log;
  auto err = e2e::lines_of(r.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back().substr(26),
            "tqgather: ERROR: this pass ends with status 1: an RRD file could not be written: " +
                first[1].str() + " (and 1 more)");
  EXPECT_TRUE(fs::exists(dir + "/if_eth0.rrd"));  // the others are stored
}

// A full disk under the month files: the record still reaches the RRD
// files, the CSV failure is logged, and the pass ends with status 1.
TEST_F(HostileHost, FullCsvDiskStillFeedsTheGraphs) {
  tqtest::SmallTmpfs disk("size=2m");
  TQ_NEED_TMPFS(disk);
  home.write("trelvix.ini", config("statdir = " + disk.path("stats") + "\n"));
  answer("bin_netstat_-i", e2e::slurp(std::string(TQ_FIXTURES) + "/linux/netstat_nettools2.txt"));
  ASSERT_EQ(home.run(kGather, "").status, 0);  // month file and RRD files made
  const std::string month =
      disk.path("stats/127.0.0.5/" + tq::month_file_name(std::time(nullptr)));
  // Padded to one byte short of a page: the next record fits only in part.
  std::string csv = e2e::slurp(month);
  csv += "#" + std::string((4093 + 4096 - csv.size() % 4096) % 4096, '-') + "\n";
  e2e::spit(month, csv);
  ::sleep(1);
  disk.fill();
  auto r = home.run(kGather, "");
  disk.free();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(e2e::slurp(month), csv);
  auto err = e2e::lines_of(r.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back().substr(26),
            "tqgather: ERROR: this pass ends with status 1: a month file could not be written: " +
                month);
  EXPECT_NE(home.read("trelvix.log").find("ERROR: could not append to CSV file " + month +
                                          ": No space left on device"),
            std::string::npos);
  auto l = tqtest::rrd_lastupdate(disk.path("stats/127.0.0.5/if_eth0.rrd"));
  EXPECT_GE(l.time, static_cast<long>(std::time(nullptr)) - 5) << l.raw;  // this pass's update
}

// A flag directory too full for the run file's pid: one warning, and the
// pass goes on (the lock keeps other passes out).
TEST_F(Gather, RunFileWithoutRoomForItsPid) {
  tqtest::SmallTmpfs disk;
  TQ_NEED_TMPFS(disk);
  const std::string flags = disk.path("flags");
  fs::create_directories(flags);
  ::chmod(flags.c_str(), 0755);
  // The lock file exists already; the disk has no page left for a pid.
  e2e::spit(flags + "/tqgather.lock", "");
  disk.fill();
  home.write("trelvix.ini", "[:system:]\nflagdir = " + flags + "\n");
  auto r = home.run(kGather, "-n");
  disk.free();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log(), (std::vector<std::string>{"tqgather: WARNING: could not write the pid into " +
                                             flags + "/tqgather.run: No space left on device"}));
  EXPECT_FALSE(fs::exists(flags + "/tqgather.run"));
}

}  // namespace

namespace {

// A typo is told once per run, in the log and where cron keeps standard
// error: a key that no program reads with its place and the key it is
// near; a number with text after it as the number taken, also where it is
// read for every host; a value with no number at all as before.
TEST_F(Gather, TyposAreToldOncePerRunWithTheirPlace) {
  const std::string ini = home.path("trelvix.ini");
  const struct {
    const char* value;
    const char* said;  // after "WARNING: " (and the place, for a number read)
  } cases[] = {
      {"6O", "command_timeout '6O' read as 6"},
      {"abc", "command_timeout 'abc' is no number of seconds from 1 to 86400; taking 60"},
  };
  for (const auto& c : cases) {
    home.write("trelvix.ini", defaults("command_timeout = " + std::string(c.value) + "\n") +
                                  "timeout = 3s\n[127.0.0.9]\npingmode = tcp\nactve = no\n"
                                  "[127.0.0.10]\n");
    const std::string place = "WARNING: " + ini + " line ";
    std::vector<std::string> said = {
        place + "13: key `actve` in [127.0.0.9] is read by no program; did you mean `active`?",
        place + "10: timeout '3s' read as 3"};
    said.push_back(c.value == std::string("6O") ? place + "3: " + c.said
                                                : std::string("WARNING: ") + c.said);
    for (const std::string program : {"tqgather", "tqgather2"}) {
      SCOPED_TRACE(program + " " + c.value);
      fs::remove(home.path("trelvix.log"));
      auto r = home.run(e2e::build("gather/" + program), "-n");
      EXPECT_EQ(r.status, 0) << r.err;
      const std::vector<std::string> log = e2e::undated(home.read("trelvix.log"));
      const std::vector<std::string> err = e2e::undated(r.err);
      for (const std::string& s : said) {
        EXPECT_EQ(std::count(log.begin(), log.end(), program + ": " + s), 1) << home.read("trelvix.log");
        EXPECT_EQ(std::count(err.begin(), err.end(), program + ": " + s), 1) << r.err;
      }
      EXPECT_EQ(err.size(), said.size()) << r.err;
      // A timeout read by its number sets up the pinger of every host.
      EXPECT_EQ(home.read("trelvix.log").find("no pinger"), std::string::npos);
    }
  }
}

// A stored configuration whose numbers have text after them samples as it
// did before: the polling interval's number is the step of new RRD files,
// the probe timeout sets up a pinger, the database's window is its number.
TEST_F(Gather, NumbersWithTextAfterThemAreReadByTheirLeadingNumber) {
  e2e::Listener db;
  home.write("trelvix.ini",
             defaults("polling_interval = 10min\n") + "timeout = 3s\n" +
                 "[localhost]\nostype = Linux\ninterval = 2\nfss = /\n"
                 "[127.0.0.2]\n[127.0.0.2:" + db.word() + "]\ndbinterval = 15s\n");
  auto r = home.run(kGather, "");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* t : {"cpusys", "load", "fs%"}) {
    const std::string info =
        tqtest::run_text("rrdtool info '" + home.path("stats/localhost/") + t + ".rrd'");
    EXPECT_NE(info.find("step = 600\n"), std::string::npos) << t << ": " << info;
  }
  auto runs = client_runs();
  ASSERT_EQ(runs.size(), 1u) << home.read("trelvix.log");
  ASSERT_GE(runs[0].size(), 14u);
  EXPECT_TRUE(runs[0][13].ends_with(".csv,15")) << runs[0][13];
  const std::string ini = home.path("trelvix.ini");
  const std::vector<std::string> err = e2e::undated(r.err);
  for (const std::string s : {"3: polling_interval '10min' read as 10",
                              "10: timeout '3s' read as 3", "17: dbinterval '15s' read as 15"})
    EXPECT_EQ(std::count(err.begin(), err.end(), "tqgather: WARNING: " + ini + " line " + s), 1)
        << r.err;
}

// Many keys that nothing reads: twenty are named, one line counts the rest,
// and each line reaches standard error once, also when the log cannot be
// opened (where it also goes there in its place).
TEST_F(Gather, ManyUnreadKeysAreNamedUpToTwentyAndCounted) {
  std::string keys;
  for (int i = 0; i < 30; ++i) keys += "nokey" + std::to_string(i) + " = 1\n";
  home.write("trelvix.ini", defaults("polling_interval = often\nlogfile = " +
                                     home.path("no/dir/x.log") + "\n") +
                                "[127.0.0.9]\n" + keys);
  const std::string ini = home.path("trelvix.ini");
  for (const std::string program : {"tqgather", "tqgather2"}) {
    SCOPED_TRACE(program);
    auto r = home.run(e2e::build("gather/" + program), "-n");
    EXPECT_NE(r.status, 0) << r.err;
    const std::vector<std::string> err = e2e::undated(r.err);
    std::vector<std::string> unread;
    for (const std::string& l : err)
      if (l.find("is read by no program") != std::string::npos ||
          l.find("are read by no program") != std::string::npos)
        unread.push_back(l);
    ASSERT_EQ(unread.size(), 21u) << r.err;
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(unread[static_cast<std::size_t>(i)],
                program + ": WARNING: " + ini + " line " + std::to_string(i + 12) +
                    ": key `nokey" + std::to_string(i) + "` in [127.0.0.9] is read by no program");
    EXPECT_EQ(unread[20], program + ": WARNING: " + ini +
                              ": 10 more keys or sections are read by no program; only the "
                              "first 20 are named");
    const std::string polling = program +
                                ": WARNING: polling interval 'often' is no number of minutes; "
                                "taking 5";
    EXPECT_EQ(std::count(err.begin(), err.end(), polling), 1) << r.err;
  }
}

}  // namespace
