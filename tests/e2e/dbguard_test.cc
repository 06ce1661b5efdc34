// A database's guard end to end: whoever holds it is recorded with its
// start time, the record goes with its holder, a pid that names another
// process by now is never signalled, and a guard that cannot be taken ends
// the pass non-zero. Also the time limit of the client and the job.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <thread>

#include "common/names.h"
#include "e2e_util.h"
#include "tests/dbrrd/record_builder.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;
using e2e::Home;

namespace {

const std::string kGather = e2e::build("gather/tqgather");
const std::string kGather2 = e2e::build("gather/tqgather2");

// Field 22 of /proc/<pid>/stat, read here on its own; 0 when gone.
unsigned long long start_time_of(pid_t pid) {
  const std::string stat = e2e::slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream in(stat.substr(paren + 1));
  std::string field;
  for (int i = 3; i <= 22 && in >> field; ++i) {
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

// Ended (a zombie that nobody reaps counts as ended).
bool gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid, 0) != 0) return true;
    const std::string stat = e2e::slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs `scenario` as the first process of a pid namespace of its own, with
// a /proc that shows that namespace, and gives what it found; every process
// left in the namespace ends with it. "skip: <why>" when the machine
// refused a step of the set-up.
std::string in_pid_namespace(const std::function<std::string()>& scenario) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("skip: pipe: ") + std::strerror(errno);
  const pid_t outer = ::fork();
  if (outer == 0) {
    ::close(fds[0]);
    auto say = [&](const std::string& text) {
      (void)!::write(fds[1], text.data(), text.size());
    };
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
      say(std::string("skip: unshare: ") + std::strerror(errno));
      ::_exit(0);
    }
    // Our own /proc must not reach the machine's mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      say(std::string("skip: private mounts: ") + std::strerror(errno));
      ::_exit(0);
    }
    const pid_t init = ::fork();
    if (init == 0) {
      if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        say(std::string("skip: mount /proc: ") + std::strerror(errno));
        ::_exit(0);
      }
      say(scenario());
      ::_exit(0);
    }
    int st = 0;
    ::waitpid(init, &st, 0);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string found;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) found.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(outer, &st, 0);
  return found;
}

class DbGuard : public ::testing::Test {
 protected:
  void SetUp() override { home.install_clients_of_both_gatherers(); }

  // Host 127.0.0.2 with database a (stand-in fixture fa) and b (fb).
  void configure(const std::string& fixture_a, const std::string& fixture_b,
                 const std::string& system = "", const std::string& database = "") const {
    home.write("fa", fixture_a);
    home.write("fb", fixture_b);
    auto env = [&](const std::string& fx) { return home.client_env(fx) + database; };
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n" + system +
                                  "[127.0.0.2]\n" + "[127.0.0.2:" + a.word() + "]\n" +
                                  env("fa") + "[127.0.0.2:" + b.word() + "]\n" + env("fb"));
  }
  std::string guard(const e2e::Listener& l) const {
    return home.flagdir + "/127.0.0.2." + l.word() + ".bg";
  }
  std::string dbdir(const e2e::Listener& l) const {
    return home.path("stats/127.0.0.2/" + l.word());
  }
  std::string month(const e2e::Listener& l) const {
    return dbdir(l) + "/" + tq::month_key(std::time(nullptr)) + ".csv";
  }
  int records(const e2e::Listener& l) const {
    int n = 0;
    for (auto& line : e2e::lines_of(e2e::slurp(month(l))))
      n += !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
    return n;
  }
  int rrd_files(const e2e::Listener& l) const {
    if (!fs::exists(dbdir(l))) return 0;
    int n = 0;
    for (auto& e : fs::directory_iterator(dbdir(l))) n += e.path().extension() == ".rrd";
    return n;
  }
  std::vector<std::string> log() const { return e2e::undated(home.read("trelvix.log")); }
  bool logged(const std::string& line) const {
    auto l = log();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  std::string busy_line(const std::string& program, const e2e::Listener& l) const {
    return program + ": ERROR: the sampling of [127.0.0.2:" + l.word() +
           "] started by an earlier pass is still running; not started again";
  }

  // Starts a pass as our child, as cron would; its output goes to a file.
  pid_t start(const std::string& prog) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(home.dir.c_str()) != 0) ::_exit(126);
      ::setenv("TRELVIX", home.dir.c_str(), 1);
      const int out = ::open(home.path(".out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  // Runs a pass to its end; its exit status, -1 when a signal ended it.
  int run(const std::string& prog) const {
    const pid_t pid = start(prog);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // The pid the stand-in wrote to `rel`, once it is there (0: never).
  pid_t client_pid(const std::string& rel) const {
    for (int i = 0; i < 3000 && home.read(rel).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return static_cast<pid_t>(std::atol(home.read(rel).c_str()));
  }
  // What the guard file holds once something is recorded there.
  std::string recorded(const e2e::Listener& l) const {
    for (int i = 0; i < 3000 && e2e::slurp(guard(l)).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return e2e::slurp(guard(l));
  }
  static std::string record_of(pid_t pid) {
    return std::to_string(pid) + " " + std::to_string(start_time_of(pid)) + "\n";
  }

  // Inside a pid namespace: a pass is ended by `how` while its client runs;
  // the client's pid then goes to an unrelated process (setsid sleep), while
  // a sampling that records nothing holds the guard. The next pass must
  // leave that process alone.
  std::string pid_reuse_scenario(int how) const {
    std::ostringstream found;
    const pid_t pass = start(kGather);
    const pid_t client = client_pid("pid");
    if (client <= 0) return "no client ran";
    ::kill(pass, how);
    int st = 0;
    ::waitpid(pass, &st, 0);
    // Orphaned, the client is ours to wait for as the namespace's first
    // process: its pid is free once it has ended.
    ::waitpid(client, &st, 0);
    found << "record left: " << (e2e::slurp(guard(a)).empty() ? "none" : "yes") << "\n";
    const int holder = ::open(guard(a).c_str(), O_RDONLY | O_CLOEXEC);
    if (holder < 0 || ::flock(holder, LOCK_EX | LOCK_NB) != 0) return "guard not held";
    const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    const std::string before = std::to_string(client - 1);
    if (last < 0 || ::write(last, before.data(), before.size()) < 0)
      return std::string("skip: ns_last_pid: ") + std::strerror(errno);
    ::close(last);
    const pid_t stranger = ::fork();
    if (stranger == 0) {
      ::setsid();
      ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    found << "stranger has the client's pid: " << (stranger == client ? "yes" : "no") << "\n";
    configure("set.users=9\n", "record=none\n", "command_timeout = 1\n", "dbinterval = 2\n");
    found << "next pass status: " << run(kGather) << "\n";
    const pid_t w = ::waitpid(stranger, &st, WNOHANG);
    found << "stranger: "
          << (w == 0 ? "running"
                     : WIFSIGNALED(st) ? "ended by signal " + std::to_string(WTERMSIG(st))
                                       : "ended")
          << "\n";
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, &st, 0);
    return found.str();
  }

  Home home;
  e2e::Listener a, b;
};

// The record names the running client with its start time and goes with
// it: at its end, and when the pass ends by a signal (which ends the client
// too).
TEST_F(DbGuard, RecordNamesTheRunningClientAndGoesWithIt) {
  const struct {
    const char* what;
    int signal;  // 0: the client ends by itself
  } cases[] = {{"client ends", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const auto& c : cases) {
    fs::remove(home.path("pid"));
    configure(std::string(c.signal ? "delay=600\n" : "delay=2\n") + "pid=" + home.path("pid") +
                  "\n",
              "record=none\n");
    const pid_t pass = start(kGather);
    const pid_t client = client_pid("pid");
    ASSERT_GT(client, 0) << c.what;
    EXPECT_EQ(recorded(a), record_of(client)) << c.what;
    if (c.signal) ::kill(pass, c.signal);
    int st = 0;
    ::waitpid(pass, &st, 0);
    if (c.signal) {
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.signal) << c.what;
    } else {
      EXPECT_TRUE(WIFEXITED(st)) << c.what;
    }
    EXPECT_TRUE(gone(client)) << c.what;
    EXPECT_EQ(e2e::slurp(guard(a)), "") << c.what;
  }
}

// The pid of a client whose pass ended is given to an unrelated process;
// the guard stays held by a sampling that records nothing. After its limit
// the next pass says so in one line and signals nothing.
TEST_F(DbGuard, PidGivenToAnotherProcessIsNeverSignalled) {
  TQ_NEED(tqtest::cannot_pid_namespace());
  const struct {
    const char* what;
    int how;
    const char* client;
    const char* record_left;
  } cases[] = {
      // The pass clears the record as it ends its client.
      {"pass ended by SIGTERM", SIGTERM, "delay=600\n", "none"},
      // The pass cannot clear it: the orphaned client ends by itself later
      // and leaves the record behind, with its start time.
      {"pass ended by SIGKILL", SIGKILL, "delay=1\n", "yes"},
  };
  for (const auto& c : cases) {
    fs::remove(home.path("pid"));
    fs::remove(home.path("trelvix.log"));
    configure(std::string(c.client) + "pid=" + home.path("pid") + "\n", "record=none\n");
    const std::string found = in_pid_namespace([&] { return pid_reuse_scenario(c.how); });
    if (found.rfind("skip: ", 0) == 0) GTEST_SKIP() << found.substr(6);
    EXPECT_EQ(found, std::string("record left: ") + c.record_left +
                         "\n"
                         "stranger has the client's pid: yes\n"
                         "next pass status: 0\n"
                         "stranger: running\n")
        << c.what << "\n"
        << home.read("trelvix.log");
    EXPECT_TRUE(logged(busy_line("tqgather", a))) << c.what << "\n" << home.read("trelvix.log");
    for (const auto& line : log())
      EXPECT_EQ(line.find("process group ended"), std::string::npos) << c.what << ": " << line;
  }
}

// tqgather2's job records its client as the guard's holder, so that a
// tqgather pass that still finds it running after its own limit ends that
// client, proven by its start time, and samples the database.
TEST_F(DbGuard, JobOfTqgather2IsRecordedAndEndedAfterTheLimit) {
  configure("delay=600\npid=" + home.path("pid") + "\n", "record=none\n",
            "command_timeout = 600\n", "dbinterval = 2\n");
  ASSERT_EQ(run(kGather2), 0) << home.read(".out");
  const pid_t client = client_pid("pid");
  ASSERT_GT(client, 0);
  EXPECT_EQ(recorded(a), record_of(client));
  configure("set.users=9\n", "record=none\n", "command_timeout = 1\n", "dbinterval = 2\n");
  EXPECT_EQ(run(kGather), 0) << home.read(".out");
  EXPECT_TRUE(gone(client));
  EXPECT_TRUE(logged("tqgather: ERROR: the client of [127.0.0.2:" + a.word() +
                     "] that an earlier pass started (pid " + std::to_string(client) +
                     ") was still running after 3 s; its process group ended"))
      << home.read("trelvix.log");
  EXPECT_EQ(rrd_files(a), tqtest::db_target_count()) << home.read("trelvix.log");
  EXPECT_EQ(e2e::slurp(guard(a)), "");

  // A job that ends by itself clears its record too.
  configure("set.users=4\n", "record=none\n", "", "dbinterval = 2\n");
  ASSERT_EQ(run(kGather2), 0);
  ASSERT_TRUE(e2e::lock_dropped(guard(a)));
  EXPECT_EQ(e2e::slurp(guard(a)), "");
}

// A guard that cannot be taken costs its database and ends the pass with
// status 1 once the rest is sampled; tqgather and tqgather2 alike.
TEST_F(DbGuard, GuardThatCannotBeTakenEndsThePassNonZero) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    std::function<void(const std::string&)> plant;
    bool needs_root;
    const char* reason;
  } kinds[] = {
      {"a symbolic link",
       [&](const std::string& p) { fs::create_symlink(home.path("victim"), p); }, false,
       "Too many levels of symbolic links"},
      {"a directory", [](const std::string& p) { fs::create_directories(p); }, false,
       "Is a directory"},
      {"another user's file",
       [](const std::string& p) {
         e2e::spit(p, "");
         (void)!::chown(p.c_str(), 65534, 65534);
       },
       true, "Operation not permitted"},
  };
  for (const auto& k : kinds) {
    if (k.needs_root && !root) continue;  // only root can give a file away
    for (const std::string& prog : {kGather, kGather2}) {
      const std::string name = fs::path(prog).filename();
      const std::string what = name + ", " + k.what;
      fs::remove_all(home.flagdir);
      fs::remove_all(home.path("stats"));
      fs::remove(home.path("trelvix.log"));
      fs::create_directories(home.flagdir);
      fs::permissions(home.flagdir, fs::perms(0755));
      k.plant(guard(a));
      configure("set.users=4\n", "set.users=5\n", "", "dbinterval = 2\n");
      auto r = home.run(prog, "");
      EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
      EXPECT_NE(r.err.find(name + ": ERROR: this pass ends with status 1: a database guard "
                                  "could not be taken"),
                std::string::npos)
          << what << "\n" << r.err;
      EXPECT_TRUE(logged(name + ": ERROR: could not lock " + guard(a) + ": " + k.reason +
                         "; [127.0.0.2:" + a.word() + "] not started"))
          << what << "\n" << home.read("trelvix.log");
      EXPECT_FALSE(fs::exists(home.path("victim"))) << what;
      // The other database is sampled all the same.
      if (prog == kGather2) {
        EXPECT_TRUE(e2e::lock_dropped(guard(b))) << what;
      }
      EXPECT_EQ(records(b), 1) << what;
      EXPECT_EQ(records(a), 0) << what;
    }
  }
}

// The client and the job sample for their window: they get the command
// time limit on top of it.
TEST_F(DbGuard, ClientGetsItsWindowOnTopOfTheLimit) {
  for (const std::string& prog : {kGather, kGather2}) {
    const std::string name = fs::path(prog).filename();
    fs::remove_all(home.path("stats"));
    fs::remove(home.path("trelvix.log"));
    // The stand-in samples for the window that it is given, 5 s: longer
    // than the limit alone.
    configure("delay=window\nset.users=9\n", "record=none\n", "command_timeout = 3\n",
              "dbinterval = 5\n");
    EXPECT_EQ(run(prog), 0) << name << "\n" << home.read(".out");
    ASSERT_TRUE(e2e::lock_dropped(guard(a))) << name;
    EXPECT_EQ(records(a), 1) << name << "\n" << home.read("trelvix.log");
    EXPECT_EQ(rrd_files(a), tqtest::db_target_count()) << name << "\n" << home.read("trelvix.log");
    for (const auto& line : log()) {
      EXPECT_EQ(line.find("no answer within"), std::string::npos) << name << ": " << line;
      EXPECT_EQ(line.find("still running after"), std::string::npos) << name << ": " << line;
    }
  }
}

// A limit below one second would end every command before it answers: it
// is refused like any other value out of range.
TEST_F(DbGuard, CommandTimeoutOutOfRangeIsRefused) {
  const struct {
    const char* text;
    bool refused;
  } cases[] = {{"0.001", true}, {"0.999", true}, {"-5", true},    {"86401", true},
               {"soon", true},  {"1", false},    {"86400", false},
               {"0", false}};  // the configuration's word for a key not set
  for (const auto& c : cases) {
    fs::remove(home.path("trelvix.log"));
    // No host: the pass ends at once.
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir +
                                  "\ncommand_timeout = " + c.text + "\n");
    EXPECT_EQ(home.run(kGather, "").status, 0) << c.text;
    const std::vector<std::string> warned = {"tqgather: WARNING: command_timeout '" +
                                             std::string(c.text) +
                                             "' is no number of seconds from 1 to 86400; "
                                             "taking 60"};
    EXPECT_EQ(log(), c.refused ? warned : std::vector<std::string>{}) << c.text;
  }
  // Taken as 60, the limit lets the client answer.
  fs::remove(home.path("trelvix.log"));
  configure("delay=0.5\nset.users=9\n", "record=none\n", "command_timeout = 0.001\n");
  EXPECT_EQ(run(kGather), 0);
  EXPECT_EQ(rrd_files(a), tqtest::db_target_count()) << home.read("trelvix.log");
}

}  // namespace
