// A database's guard end to end: whoever holds it is recorded with its
// start time, the record goes with its holder, a process that is not
// provably the holder is never signalled (a pid that names another process
// by now, a record planted by the gatherer's user, a record swapped in by a
// member of the flag directory's group), a refused signal is said as such,
// the guard file is its owner's alone, and a guard that cannot be taken
// ends the pass non-zero. Also the time limit of the client and the job.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <thread>

#include "common/config/names.h"
#include "common/fd.h"
#include "common/text/numbers.h"
#include "e2e_util.h"
#include "gather/collectors/collectors.h"
#include "tests/dbrrd/record_builder.h"
#include "tests/support/machine.h"
#include "tests/support/processes.h"
#include "tests/support/troubleshooting.h"

namespace fs = std::filesystem;
using e2e::Home;

namespace {

const std::string kGather = e2e::build("gather/tqgather");
const std::string kGather2 = e2e::build("gather/tqgather2");

using tqtest::child_running;
using tqtest::end_child;
using tqtest::Leads;
using tqtest::sleeping_child;
using tqtest::start_time_of;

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

// A member of the flag directory's group (nobody, in nobody's group) that
// squats on a guard made before guards were 0600: it holds the lock through
// a read-only open and, whenever a pass opens the guard, swaps a file of its
// own that holds `record` in under the guard's name, for 60 ms. Says
// "ready" on `ready` once it holds the lock; runs until it is killed.
[[noreturn]] void squat(const std::string& guard, const std::string& record, int ready) {
  const gid_t group = 65534;
  if (::setgroups(1, &group) != 0 || ::setresgid(group, group, group) != 0 ||
      ::setresuid(65534, 65534, 65534) != 0)
    ::_exit(2);
  const std::string dir = fs::path(guard).parent_path(), name = fs::path(guard).filename();
  const std::string own = dir + "/.squat";
  const int held = ::open(guard.c_str(), O_RDONLY | O_CLOEXEC);
  if (held < 0 || ::flock(held, LOCK_EX) != 0) ::_exit(3);
  const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()))
    ::_exit(4);
  ::close(fd);
  const int in = ::inotify_init1(IN_CLOEXEC);
  if (in < 0 || ::inotify_add_watch(in, dir.c_str(), IN_OPEN) < 0) ::_exit(5);
  (void)!::write(ready, "ready", 5);
  ::close(ready);
  bool swapped = false;
  auto swap = [&] {
    if (::renameat2(AT_FDCWD, own.c_str(), AT_FDCWD, guard.c_str(), RENAME_EXCHANGE) == 0)
      swapped = !swapped;
  };
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    struct pollfd p {in, POLLIN, 0};
    if (::poll(&p, 1, swapped ? 60 : -1) == 0) {
      swap();
      continue;
    }
    const ssize_t n = ::read(in, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof *e + e->len);
      if (!swapped && e->len != 0 && name == e->name) swap();
    }
  }
}

// setpriv makes nobody of root, with CAP_SYS_PTRACE for its only
// capability.
std::string cannot_run_as_nobody_who_may_trace() {
  const std::string why = tqtest::cannot_act_as_another_user();
  if (!why.empty()) return why;
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "no /usr/bin/setpriv";
  const int st = std::system(
      "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all,+sys_ptrace "
      "--ambient-caps=-all,+sys_ptrace /bin/true 2>/dev/null");
  return WIFEXITED(st) && WEXITSTATUS(st) == 0
             ? ""
             : "setpriv cannot give nobody an ambient CAP_SYS_PTRACE here";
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
    return dbdir(l) + "/" + tq::month_file_name(std::time(nullptr));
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
  // No statistics, log or `also` of an earlier case.
  void afresh(const std::string& also) const {
    fs::remove_all(home.path("stats"));
    fs::remove(home.path("trelvix.log"));
    fs::remove(also);
  }
  // The log's lines of database a and its guard.
  std::vector<std::string> lines_of_a() const {
    std::vector<std::string> found;
    for (const auto& line : log())
      if (line.find(guard(a)) != std::string::npos ||
          line.find("[127.0.0.2:" + a.word() + "]") != std::string::npos)
        found.push_back(line);
    return found;
  }
  // tqgather's line for a guard still held after its limit of 3 s whose
  // holder is not proven, for `why`.
  std::string unproven_line(const e2e::Listener& l, const std::string& why) const {
    return "tqgather: ERROR: the guard of [127.0.0.2:" + l.word() +
           "] is still held after 3 s and its holder could not be proven: " + why +
           "; nothing signalled, not started";
  }
  // Every line that does not say that nothing was signalled.
  std::vector<std::string> signal_lines() const {
    std::vector<std::string> found;
    for (const auto& line : log())
      if (line.find("process group ended") != std::string::npos ||
          line.find("before it was signalled") != std::string::npos)
        found.push_back(line);
    return found;
  }

  // Starts a pass as our child, as cron would; its output goes to a file.
  // `wrapper`: the words of a program that runs the pass (strace).
  pid_t start(const std::string& prog, std::vector<std::string> wrapper = {}) const {
    // Under a tracer the sanitizer build's leak check cannot run, and each
    // program it starts would fail at its exit for that alone.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string untraced_leaks =
        asan && !wrapper.empty() ? std::string(asan) + ":detect_leaks=0" : "";
    wrapper.push_back(prog);
    std::vector<char*> argv;
    for (auto& w : wrapper) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(home.dir.c_str()) != 0) ::_exit(126);
      ::setenv("TRELVIX", home.dir.c_str(), 1);
      if (!untraced_leaks.empty()) ::setenv("ASAN_OPTIONS", untraced_leaks.c_str(), 1);
      const int out = ::open(home.path(".out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      if (blocked_at_start != 0) {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, blocked_at_start);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }
  // Runs a pass to its end; its exit status, -1 when a signal ended it.
  int run(const std::string& prog, const std::vector<std::string>& wrapper = {}) const {
    const pid_t pid = start(prog, wrapper);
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
  // The record of `pid` as the holder of a's guard, started with `limit`
  // ("": the record of an older version, without it).
  std::string record_of(pid_t pid, const std::string& limit = "") const {
    return std::to_string(pid) + " " + std::to_string(start_time_of(pid)) + " 127.0.0.2 " +
           a.word() + (limit.empty() ? "" : " " + limit) + "\n";
  }

  // tqgather2 starts a's job, whose client samples for ten minutes and is
  // recorded as the guard's holder, with the limit it was started with
  // (`command_timeout` and a window of 2 s); its pid (0: none).
  pid_t long_job_of_a(int command_timeout = 600) const {
    configure("delay=600\npid=" + home.path("pid") + "\n", "record=none\n",
              "command_timeout = " + std::to_string(command_timeout) + "\n", "dbinterval = 2\n");
    EXPECT_EQ(run(kGather2), 0) << home.read(".out");
    const pid_t client = client_pid("pid");
    EXPECT_EQ(recorded(a), record_of(client, std::to_string(command_timeout + 2)));
    return client;
  }

  // Waits until `pid` has run for `seconds`.
  static void wait_until_older_than(pid_t pid, double seconds) {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    while (tqtest::seconds_since_boot() - static_cast<double>(start_time_of(pid)) / ticks <
           seconds)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
    // The pass records its client once it has started it.
    if (recorded(a).empty()) return "no client recorded";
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
    const pid_t stranger = sleeping_child(Leads::Session);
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

  // Inside a pid namespace: a process that leads its group holds a's guard
  // and is recorded as its holder; it ends as soon as it is told. A pass
  // proves it after its limit and is held (strace) as it enters the signal
  // to the holder's group; then the holder is told to end, and when it has,
  // a new process takes its pid and leads a group of its own. The signal
  // must reach the holder and nobody else.
  std::string reuse_before_the_signal_scenario() const {
    std::ostringstream found;
    fs::create_directories(home.flagdir);
    const int held = ::open(guard(a).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    int tell[2];
    if (held < 0 || ::flock(held, LOCK_EX | LOCK_NB) != 0 || ::pipe2(tell, O_CLOEXEC) != 0)
      return "no guard held";
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::setpgid(0, 0);
      char c;
      (void)!::read(tell[0], &c, 1);
      ::_exit(0);
    }
    ::setpgid(holder, holder);
    ::close(held);
    ::close(tell[0]);
    e2e::spit(guard(a), record_of(holder));
    configure("set.users=9\n", "record=none\n", "command_timeout = 1\n", "dbinterval = 2\n");
    const pid_t tracer =
        start(kGather, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=kill",
                        "-e", "inject=kill:delay_enter=5000000"});
    // The pass, the tracer's child, stopped on entering kill(-holder, ...):
    // its syscall's number and first argument, an int (the low 32 bits).
    auto entered = [&](const std::string& syscall) {
      long nr = -1;
      unsigned long long arg = 0;
      return std::sscanf(syscall.c_str(), "%ld 0x%llx", &nr, &arg) == 2 && nr == SYS_kill &&
             static_cast<uint32_t>(arg) == static_cast<uint32_t>(-holder);
    };
    bool stalled = false;
    for (int i = 0; i < 6000 && !stalled; ++i) {
      const std::string children = e2e::slurp("/proc/" + std::to_string(tracer) + "/task/" +
                                               std::to_string(tracer) + "/children");
      if (!children.empty()) {
        const std::string pass = children.substr(0, children.find(' '));
        stalled = entered(e2e::slurp("/proc/" + pass + "/syscall"));
      }
      if (!stalled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!stalled) return "the pass was never seen entering the signal to the holder's group";
    (void)!::write(tell[1], "x", 1);
    // Stopped, it cannot end; else it ends at once and its pid comes free.
    char state = '?';
    for (int i = 0; i < 3000 && state != 'T' && state != 'Z'; ++i) {
      const std::string stat = e2e::slurp("/proc/" + std::to_string(holder) + "/stat");
      const size_t paren = stat.rfind(')');
      if (paren != std::string::npos && paren + 2 < stat.size()) state = stat[paren + 2];
      if (state != 'T' && state != 'Z') std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    found << "holder when told to end: " << (state == 'T' ? "stopped" : "ended") << "\n";
    int st = 0;
    pid_t newcomer = -1;
    if (state == 'Z') {
      ::waitpid(holder, &st, 0);
      const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
      const std::string before = std::to_string(holder - 1);
      if (last < 0 || ::write(last, before.data(), before.size()) < 0)
        return std::string("skip: ns_last_pid: ") + std::strerror(errno);
      ::close(last);
      newcomer = sleeping_child(Leads::Group);
      found << "newcomer has the holder's pid: " << (newcomer == holder ? "yes" : "no") << "\n";
    }
    ::waitpid(tracer, &st, 0);
    found << "pass status: " << (WIFEXITED(st) ? WEXITSTATUS(st) : -1) << "\n";
    auto end_of = [&](pid_t pid) {
      const pid_t w = ::waitpid(pid, &st, WNOHANG);
      return w == 0 ? std::string("running")
                    : WIFSIGNALED(st) ? "ended by signal " + std::to_string(WTERMSIG(st))
                                      : std::string("ended");
    };
    if (newcomer > 0) {
      found << "newcomer: " << end_of(newcomer) << "\n";
      ::kill(newcomer, SIGKILL);
      ::waitpid(newcomer, &st, 0);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      found << "holder: " << end_of(holder) << "\n";
      ::kill(holder, SIGKILL);
      ::waitpid(holder, &st, 0);
    }
    return found.str();
  }

  Home home;
  e2e::Listener a, b;
  // A signal that start() leaves blocked in the pass, as its parent may (0: none).
  int blocked_at_start = 0;
};

// The record names the running client with its start time and goes with
// it: at its end, and when the pass ends by a signal (which ends the client
// too).
TEST_F(DbGuard, RecordNamesTheRunningClientAndGoesWithIt) {
  const struct {
    const char* what;
    int signal;  // 0: the client ends by itself
    bool blocked;  // the signal blocked by whoever started the pass
  } cases[] = {{"client ends", 0, false},  {"SIGTERM", SIGTERM, false},
               {"SIGINT", SIGINT, false},  {"SIGHUP", SIGHUP, false},
               {"SIGTERM blocked by the parent", SIGTERM, true}};
  for (const auto& c : cases) {
    blocked_at_start = c.blocked ? c.signal : 0;
    fs::remove(home.path("pid"));
    configure(std::string(c.signal ? "delay=600\n" : "delay=2\n") + "pid=" + home.path("pid") +
                  "\n",
              "record=none\n");
    const pid_t pass = start(kGather);
    const pid_t client = client_pid("pid");
    ASSERT_GT(client, 0) << c.what;
    // The limit it was started with: the default command_timeout and window.
    EXPECT_EQ(recorded(a), record_of(client, "70")) << c.what;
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
    const char* why;  // with a pid: its end ("pid <n>" before it)
  } cases[] = {
      // The pass clears the record as it ends its client.
      {"pass ended by SIGTERM", SIGTERM, "delay=600\n", "none", "no holder is recorded"},
      // The pass cannot clear it: the orphaned client ends by itself later
      // and leaves the record behind, with its start time. Its delay leaves
      // a slow test the time to kill the pass while the client runs.
      {"pass ended by SIGKILL", SIGKILL, "delay=3\n", "yes", " is another process now"},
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
    // The client's pid as the namespace saw it.
    const std::string why =
        c.why[0] == ' ' ? "pid " + std::to_string(std::atol(home.read("pid").c_str())) + c.why
                        : c.why;
    EXPECT_TRUE(logged(unproven_line(a, why))) << c.what << "\n" << home.read("trelvix.log");
    EXPECT_EQ(signal_lines(), std::vector<std::string>{}) << c.what;
  }
}

// The gatherer's own user plants a record that names a process of its own
// leading its process group: it holds no lock on the guard, so it is never
// signalled.
TEST_F(DbGuard, PlantedRecordOfAProcessWithoutTheLockSignalsNobody) {
  const pid_t victim = sleeping_child(Leads::Session);
  fs::create_directories(home.flagdir);
  // A sampling that records nothing holds the guard.
  const int held = ::open(guard(a).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const std::string planted = record_of(victim);
  ASSERT_EQ(::pwrite(held, planted.data(), planted.size(), 0),
            static_cast<ssize_t>(planted.size()));
  configure("set.users=9\n", "record=none\n", "command_timeout = 1\n", "dbinterval = 2\n");
  EXPECT_EQ(run(kGather), 0) << home.read(".out");
  ::close(held);
  EXPECT_TRUE(child_running(victim));
  EXPECT_TRUE(logged(unproven_line(
      a, "pid " + std::to_string(victim) + " does not hold its lock")))
      << home.read("trelvix.log");
  EXPECT_EQ(signal_lines(), std::vector<std::string>{});
  EXPECT_EQ(records(a), 0);
  end_child(victim);
}

// A member of the flag directory's group squats on a guard made before
// (0644) and swaps a record of its own in under the guard's name after each
// open by a root pass, as ./scripts/run runs them, naming a process of root
// that never touched the guard. strace holds the pass for 30 ms after each
// flock, as a busy machine may: time enough for the swap before the pass
// reads the record. The pass reads it through what it found held, finds
// the squatter's file at the name and moves it aside, or finds the guard
// held by the squatter alone and puts a new one of its own in its place:
// nobody is signalled, and one line says what happened.
TEST_F(DbGuard, GroupMemberSwappingRecordsSignalsNobody) {
  TQ_NEED(tqtest::cannot_act_as_another_user());
  TQ_NEED(tqtest::cannot_trace());
  // The web server's group may write the flag directory, as the guide sets it.
  fs::create_directories(home.flagdir);
  ASSERT_EQ(::chown(home.flagdir.c_str(), 0, 65534), 0);
  fs::permissions(home.flagdir, fs::perms(0775));
  e2e::spit(guard(a), "");
  fs::permissions(guard(a), fs::perms(0644));
  const pid_t victim = sleeping_child(Leads::Session);
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t squatter = ::fork();
  if (squatter == 0) {
    ::close(ready[0]);
    squat(guard(a), record_of(victim), ready[1]);
  }
  ::close(ready[1]);
  char said[8] = {};
  ASSERT_EQ(::read(ready[0], said, sizeof said), 5) << "the squatter could not set up";
  ::close(ready[0]);
  configure("set.users=9\n", "record=none\n", "command_timeout = 1\n", "dbinterval = 2\n");
  run(kGather, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
                "inject=flock:delay_exit=30000"});
  end_child(squatter);

  EXPECT_TRUE(child_running(victim));
  EXPECT_EQ(signal_lines(), std::vector<std::string>{});
  const std::string sec = "[127.0.0.2:" + a.word() + "]";
  const std::vector<std::string> honest = {
      // Read through the open found held: the guard of ours names nobody.
      unproven_line(a, "no holder is recorded"),
      busy_line("tqgather", a),
      // Held by the squatter alone: no pass of ours.
      "tqgather: WARNING: " + guard(a) + " was held by a process of " + e2e::user_name(65534) +
          ", which is no pass; replaced by a new file"};
  std::vector<std::string> on_a;
  for (const auto& line : log())
    if (line.find(sec) != std::string::npos || line.find(guard(a)) != std::string::npos)
      on_a.push_back(line);
  ASSERT_EQ(on_a.size(), 1u) << home.read("trelvix.log");
  // The squatter's file was under the guard's name when a take opened it.
  const std::string moved = "tqgather: WARNING: " + guard(a) + " was a file owned by " +
                            e2e::user_name(65534) + ", not the pass's own file; moved aside to " +
                            guard(a) + ".";
  EXPECT_TRUE(std::find(honest.begin(), honest.end(), on_a[0]) != honest.end() ||
              on_a[0].rfind(moved, 0) == 0)
      << on_a[0];
  end_child(victim);
}

// The holder runs as another user than the gatherer (root here, as a
// client that became root would), and the gatherer runs as nobody, with the
// right to read the holder's open files or without. A process of another
// user cannot be a pass or its client: it is never signalled, and it keeps
// no sampling out. The guard is replaced by a new file of the gatherer's,
// with one WARNING, and the database is sampled.
TEST_F(DbGuard, HolderOfAnotherUserLivesAndKeepsNoSamplingOut) {
  TQ_NEED(cannot_run_as_nobody_who_may_trace());
  configure("set.users=9\n", "record=none\n", "command_timeout = 1\n", "dbinterval = 2\n");
  for (const char* caps : {"--inh-caps=-all,+sys_ptrace --ambient-caps=-all,+sys_ptrace",
                           "--inh-caps=-all"}) {
    SCOPED_TRACE(caps);
    fs::remove_all(home.flagdir);
    fs::remove_all(home.path("stats"));
    fs::remove(home.path("trelvix.log"));
    fs::create_directories(home.flagdir);
    const int held = ::open(guard(a).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const pid_t holder = sleeping_child(Leads::Session, held);
    ::close(held);
    e2e::spit(guard(a), record_of(holder));
    // The home is nobody's, as a gatherer's user's home is its own.
    for (const auto& e : fs::recursive_directory_iterator(home.dir))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    ASSERT_EQ(::chown(home.dir.c_str(), 65534, 65534), 0);

    const e2e::Run r = home.run("/usr/bin/setpriv", "--reuid=65534 --regid=65534 --clear-groups " +
                                                        std::string(caps) + " '" + kGather + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(child_running(holder));
    EXPECT_TRUE(logged("tqgather: WARNING: " + guard(a) + " was held by a process of " +
                       e2e::user_name(::geteuid()) + ", which is no pass; replaced by a new file"))
        << home.read("trelvix.log");
    EXPECT_EQ(signal_lines(), std::vector<std::string>{});
    EXPECT_EQ(records(a), 1) << home.read("trelvix.log");
    struct stat st {};
    ASSERT_EQ(::stat(guard(a).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    end_child(holder);
  }
}

// A guard renamed or linked to another database's name while the client
// of its own runs (the owner of the flag directory's files can still do
// it): the pass of that other database does not take the client for its
// own, and signals nobody. Renamed, the record names another database;
// linked, the guard has two links, so its record proves nothing, while a
// client of the gatherer's user holds it: that database is not started
// (it is replaced once no client of ours holds it).
TEST_F(DbGuard, GuardUnderAnotherDatabasesNameIsNotBelieved) {
  const struct {
    const char* what;
    std::function<void()> move;
  } cases[] = {
      {"renamed", [&] { fs::rename(guard(a), guard(b)); }},
      {"linked", [&] { fs::create_hard_link(guard(a), guard(b)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.flagdir);
    fs::remove(home.path("pid"));
    fs::remove(home.path("trelvix.log"));
    const pid_t client = long_job_of_a();
    ASSERT_GT(client, 0);
    ASSERT_TRUE(e2e::lock_dropped(guard(b)));
    fs::remove(guard(b));
    c.move();
    configure("record=none\n", "set.users=9\n", "command_timeout = 1\n", "dbinterval = 2\n");
    const int status = run(kGather);
    EXPECT_FALSE(gone(client)) << home.read("trelvix.log");
    EXPECT_EQ(signal_lines(), std::vector<std::string>{});
    EXPECT_EQ(status, 0);
    const std::string why = std::string(c.what) == "renamed"
                                ? "its record names another database, [127.0.0.2:" + a.word() + "]"
                                : "the guard file has 2 links";
    EXPECT_TRUE(logged(unproven_line(b, why))) << home.read("trelvix.log");
    ::kill(client, SIGKILL);
    for (const e2e::Listener* l : {&a, &b}) ASSERT_TRUE(e2e::lock_dropped(guard(*l)));
  }
}

// Between the proof and the signal to the holder's group, the holder
// cannot end and give its pid to a new group leader: it is stopped first.
TEST_F(DbGuard, HolderEndingAfterItsProofGivesItsPidToNobodyWhoIsSignalled) {
  TQ_NEED(tqtest::cannot_pid_namespace());
  TQ_NEED(tqtest::cannot_trace());
  const std::string found = in_pid_namespace([&] { return reuse_before_the_signal_scenario(); });
  if (found.rfind("skip: ", 0) == 0) GTEST_SKIP() << found.substr(6);
  EXPECT_EQ(found,
            "holder when told to end: stopped\n"
            "pass status: 0\n"
            "holder: ended by signal 9\n")
      << home.read("trelvix.log");
  const std::vector<std::string> lines = log();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("; its process group ended") != std::string::npos;
  })) << home.read("trelvix.log");
}

// A guard is its owner's alone: a new one is 0600, and one made before with
// wider modes is replaced by a new file, so that a lock taken afterwards on
// a descriptor opened before holds off no sampling; tqgather and tqgather2
// alike.
TEST_F(DbGuard, GuardFileIsItsOwnersAlone) {
  const struct {
    const char* what;
    int before;  // -1: none
  } cases[] = {{"new", -1}, {"made 0644 before", 0644}, {"made 0666 before", 0666}};
  for (const std::string& prog : {kGather, kGather2}) {
    for (const auto& c : cases) {
      const std::string what = fs::path(prog).filename().string() + ", " + c.what;
      fs::remove_all(home.flagdir);
      fs::create_directories(home.flagdir);
      tq::Fd early;
      struct stat older {};
      if (c.before >= 0) {
        e2e::spit(guard(a), "");
        fs::permissions(guard(a), fs::perms(c.before));
        early.reset(::open(guard(a).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::fstat(early.get(), &older), 0) << what;
      }
      configure("set.users=4\n", "set.users=5\n", "", "dbinterval = 2\n");
      EXPECT_EQ(run(prog), 0) << what << "\n" << home.read(".out");
      // Both of tqgather2's jobs, with what their watchers log, end before
      // the next case or the test's end removes what they write into.
      ASSERT_TRUE(e2e::lock_dropped(guard(a))) << what;
      ASSERT_TRUE(e2e::lock_dropped(guard(b))) << what;
      EXPECT_EQ(fs::status(guard(a)).permissions(), fs::perms(0600)) << what;
      EXPECT_EQ(fs::status(guard(b)).permissions(), fs::perms(0600)) << what;
      if (!early.valid()) continue;
      struct stat now {};
      ASSERT_EQ(::stat(guard(a).c_str(), &now), 0) << what;
      EXPECT_NE(now.st_ino, older.st_ino) << what << ": narrowed in place";
      ASSERT_EQ(::flock(early.get(), LOCK_EX | LOCK_NB), 0) << what;
      const int sampled = records(a);
      EXPECT_EQ(run(prog), 0) << what << "\n" << home.read(".out");
      ASSERT_TRUE(e2e::lock_dropped(guard(a))) << what;
      ASSERT_TRUE(e2e::lock_dropped(guard(b))) << what;
      EXPECT_EQ(records(a), sampled + 1) << what << "\n" << home.read("trelvix.log");
    }
  }
}

// tqgather2's job records its client as the guard's holder, with the limit
// it was started with, and the record goes with the client when the job
// ends by itself.
TEST_F(DbGuard, JobOfTqgather2IsRecordedWithItsLimit) {
  const pid_t client = long_job_of_a();
  ASSERT_GT(client, 0);
  ::kill(client, SIGKILL);
  ASSERT_TRUE(e2e::lock_dropped(guard(a)));
  EXPECT_EQ(e2e::slurp(guard(a)), "");

  configure("set.users=4\n", "record=none\n", "", "dbinterval = 2\n");
  ASSERT_EQ(run(kGather2), 0);
  ASSERT_TRUE(e2e::lock_dropped(guard(a)));
  EXPECT_EQ(e2e::slurp(guard(a)), "");
}

// A client that exits normally but leaves a process of its group running
// (its output closed, the guard's descriptor kept): that process is ended
// at the client's limit with one WARNING that counts it, so the guard comes
// free and the next pass samples at once, in either gatherer.
TEST_F(DbGuard, WhatAClientLeavesRunningEndsAtItsLimit) {
  for (const std::string& prog : {kGather, kGather2}) {
    const std::string name = fs::path(prog).filename();
    SCOPED_TRACE(name);
    fs::remove_all(home.path("stats"));
    fs::remove(home.path("trelvix.log"));
    fs::remove(home.path("left"));
    // The client itself ends at once, well within its limit of 6 s.
    configure("leave=" + home.path("left") + "\nset.users=9\ndelay=0\n", "record=none\n",
              "command_timeout = 4\n", "dbinterval = 2\n");
    EXPECT_EQ(run(prog), 0) << home.read(".out");
    const pid_t left = client_pid("left");
    ASSERT_GT(left, 0);
    // Far below the 300 s that it would sleep.
    const bool freed = e2e::lock_dropped(guard(a), 60);
    EXPECT_TRUE(freed);
    EXPECT_TRUE(gone(left));
    if (!freed) ::kill(left, SIGKILL);
    EXPECT_TRUE(logged(name + ": WARNING: " + home.path("dlc") + "/bin/_progres -H 127.0.0.2 -S " +
                       a.word() +
                       ": what it left running in its process group kept it waiting to its "
                       "limit of 6 s; ended 1 process"))
        << home.read("trelvix.log");
    EXPECT_EQ(records(a), 1) << home.read("trelvix.log");

    configure("set.users=4\n", "record=none\n", "command_timeout = 1\n", "dbinterval = 2\n");
    EXPECT_EQ(run(prog), 0) << home.read(".out");
    ASSERT_TRUE(e2e::lock_dropped(guard(a)));
    EXPECT_EQ(records(a), 2) << home.read("trelvix.log");
    EXPECT_FALSE(logged(busy_line(name, a))) << home.read("trelvix.log");
    EXPECT_TRUE(signal_lines().empty()) << home.read("trelvix.log");
    for (const auto& line : log())
      EXPECT_EQ(line.find("could not be proven"), std::string::npos) << line;
  }
}

// A client that leaves a process in a process group of its own, whose three
// children join the client's group again a moment later, while the client
// still runs (the stand-in's rejoin=): those three are ended at the
// client's limit and counted in the one WARNING, in either gatherer, and
// the process outside the group is never signalled, whether it runs on or
// ended at once. Before, all of them ran on and nothing was said, the guard
// held by them for 300 s.
TEST_F(DbGuard, WhatRejoinsTheClientsGroupEndsAtItsLimit) {
  for (const std::string& prog : {kGather, kGather2}) {
    for (const std::string own : {"sleep", "exit"}) {
      const std::string name = fs::path(prog).filename();
      SCOPED_TRACE(name + ", own group: " + own);
      fs::remove_all(home.path("stats"));
      fs::remove(home.path("trelvix.log"));
      fs::remove(home.path("rejoin"));
      configure("rejoin=" + home.path("rejoin") + "\nrejoin_own=" + own +
                    "\nrejoin_after=0.2\nset.users=9\ndelay=2\n",
                "record=none\n", "command_timeout = 3\n", "dbinterval = 2\n");
      EXPECT_EQ(run(prog), 0) << home.read(".out");
      const tqtest::Rejoiners left = tqtest::rejoiners_in(home.path("rejoin"));
      ASSERT_GT(left.own, 0) << home.read("rejoin");
      ASSERT_EQ(left.rejoined.size(), 3u) << home.read("rejoin");
      // Far below the 300 s that they would sleep.
      EXPECT_TRUE(e2e::lock_dropped(guard(a), 60));
      for (const pid_t p : left.rejoined) EXPECT_TRUE(tqtest::ended_within(p, 10)) << p;
      if (own == "sleep") {
        EXPECT_TRUE(tqtest::process_running(left.own));
        ::kill(left.own, SIGKILL);
      }
      const std::string warning =
          name + ": WARNING: " + home.path("dlc") + "/bin/_progres -H 127.0.0.2 -S " + a.word() +
          ": what it left running in its process group kept it waiting to its limit of 5 s; "
          "ended 3 processes";
      // tqgather2's watcher logs it once its run is over.
      for (int i = 0; i < 600 && !logged(warning); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(logged(warning)) << home.read("trelvix.log");
      EXPECT_EQ(records(a), 1) << home.read("trelvix.log");
    }
  }
}

// A client whose wrapper leaves a helper in a process group of its own, in
// its session or in a session of its own (the stand-in's helper=: bash's
// `set -m; helper &`, `timeout 600 helper &`, `setsid helper &`): the helper is no part of the client, neither
// waited for nor signalled, and nothing is said of it; the record is
// stored and the guard let go at once, in either gatherer. Before, the
// pass (tqgather) or the job (tqgather2) followed the client's session up
// to its limit of 42 s, holding the guard, and left the helper running.
TEST_F(DbGuard, AHelperThatLeftTheClientsGroupIsNotWaitedFor) {
  const std::string pid_file = home.path("helper");
  for (const std::string& wrapper : tqtest::helper_wrappers(pid_file)) {
    for (const std::string& prog : {kGather, kGather2}) {
      const std::string name = fs::path(prog).filename();
      SCOPED_TRACE(name + ": " + wrapper);
      afresh(pid_file);
      configure("helper=" + wrapper + "\nset.users=9\n", "record=none\n",
                "command_timeout = 40\n", "dbinterval = 2\n");
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(run(prog), 0) << home.read(".out");
      // Far below the client's limit.
      EXPECT_TRUE(e2e::lock_dropped(guard(a), 20));
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      EXPECT_LT(took, 20);
      const pid_t helper = tqtest::helper_in(pid_file);
      ASSERT_GT(helper, 0);
      EXPECT_TRUE(tqtest::process_running(helper));
      ::kill(-helper, SIGKILL);
      EXPECT_EQ(records(a), 1) << home.read("trelvix.log");
      EXPECT_EQ(home.read("trelvix.log").find("what it left running"), std::string::npos)
          << home.read("trelvix.log");
    }
  }
}

// The same helpers, but keeping the client's descriptors, the guard's among
// them (helper_fds=keep): the client stores its record and ends, and the
// helper holds the guard on. It is no client: the next pass replaces the
// guard, with one WARNING that names the helper's processes and what to
// change, and samples the database without waiting; the pass after it
// says nothing. Before, tqgather2 said that the earlier sampling still ran
// and tqgather waited its whole limit of 22 s, each pass, as long as the
// helper lived; a helper in a session of its own (`setsid helper &`) was
// taken for the job's watcher, and tqgather2 said so of every pass, the
// database unsampled (records 1, 1, 1). While the client itself runs, its helper's hold changes
// nothing: the sampling is still running.
TEST_F(DbGuard, AHelperThatLeftTheClientsGroupKeepsNoSamplingOut) {
  const std::string pid_file = home.path("helper");
  for (const std::string& wrapper : tqtest::helper_wrappers(pid_file)) {
    for (const std::string& prog : {kGather, kGather2}) {
      const std::string name = fs::path(prog).filename();
      SCOPED_TRACE(name + ": " + wrapper);
      afresh(pid_file);
      configure("helper=" + wrapper + "\nhelper_fds=keep\nset.users=9\ndelay=0\n", "record=none\n",
                "command_timeout = 20\n", "dbinterval = 2\n");
      EXPECT_EQ(run(prog), 0) << home.read(".out");
      const pid_t helper = tqtest::helper_in(pid_file);
      ASSERT_GT(helper, 0);
      for (int i = 0; i < 600 && records(a) < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(records(a), 1) << home.read("trelvix.log");
      ASSERT_FALSE(e2e::lock_dropped(guard(a), 1)) << "the helper keeps no guard";

      fs::remove(home.path("trelvix.log"));
      configure("set.users=9\ndelay=0\n", "record=none\n", "command_timeout = 20\n",
                "dbinterval = 2\n");
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(run(prog), 0) << home.read(".out");
      EXPECT_TRUE(e2e::lock_dropped(guard(a)));
      // Far below the 22 s that waiting for the guard would take.
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 15);
      // The helper's group, as the WARNING names it: "pid <n> (<command>)"
      // in the order of their pids.
      std::string named;
      for (const pid_t p : tqtest::group_members(helper))
        named += (named.empty() ? "pid " : ", pid ") + std::to_string(p) + " (" +
                 tqtest::command_of(p) + ")";
      const std::string warning =
          name + ": WARNING: " + guard(a) + " was held by " + named +
          ", which left the process group of the client that started it and is no client; "
          "replaced by a new file (a client's wrapper should start such a helper with the "
          "client's descriptors above 2 closed)";
      EXPECT_EQ(lines_of_a(), std::vector<std::string>{warning});
      EXPECT_NE(troubleshooting::row_for(warning.substr(name.size() + 2)), "") << warning;
      EXPECT_EQ(records(a), 2) << home.read("trelvix.log");
      EXPECT_TRUE(tqtest::process_running(helper));

      fs::remove(home.path("trelvix.log"));
      EXPECT_EQ(run(prog), 0) << home.read(".out");
      EXPECT_TRUE(e2e::lock_dropped(guard(a)));
      EXPECT_EQ(lines_of_a(), std::vector<std::string>{});
      EXPECT_EQ(records(a), 3) << home.read("trelvix.log");

      // While the client runs, it holds the guard: its helper's hold adds
      // nothing.
      fs::remove(pid_file);
      configure("helper=" + wrapper + "\nhelper_fds=keep\nset.users=9\ndelay=600\n",
                "record=none\n", "command_timeout = 600\n", "dbinterval = 2\n");
      const pid_t running = start(kGather2);
      const pid_t second = tqtest::helper_in(pid_file);
      ASSERT_GT(second, 0);
      int st = 0;
      ::waitpid(running, &st, 0);
      fs::remove(home.path("trelvix.log"));
      configure("set.users=9\ndelay=0\n", "record=none\n", "command_timeout = 1\n",
                "dbinterval = 2\n");
      EXPECT_EQ(run(kGather2), 0) << home.read(".out");
      EXPECT_EQ(lines_of_a(), std::vector<std::string>{busy_line("tqgather2", a)});
      EXPECT_EQ(records(a), 3) << home.read("trelvix.log");
      for (const pid_t h : {helper, second}) ::kill(-h, SIGKILL);
      const std::string record = e2e::slurp(guard(a));
      ::kill(std::atoi(record.c_str()), SIGKILL);
      ASSERT_TRUE(e2e::lock_dropped(guard(a)));
    }
  }
}

// The watcher of a tqgather2 job is killed (as the OOM killer would) while
// its client hangs; the client was started with a limit of 30 s. It is
// judged by that limit, whatever the configuration says by now: within
// it, a pass under a limit of 3 s leaves it running (tqgather after
// waiting its own limit) and says the sampling is still running. Past it,
// a pass under a limit of 202 s proves it and ends it at once, without
// waiting its own limit first, says so and samples the database; tqgather
// and tqgather2 alike. The margins are wide: on a busy machine the first
// pass may take many seconds, and must end before the client's limit.
TEST_F(DbGuard, HolderIsJudgedByTheLimitItStartedWith) {
  for (const std::string& prog : {kGather2, kGather}) {
    const std::string name = fs::path(prog).filename();
    SCOPED_TRACE(name);
    fs::remove_all(home.path("stats"));
    fs::remove(home.path("pid"));
    const pid_t client = long_job_of_a(28);
    ASSERT_GT(client, 0);
    const pid_t watcher = tqtest::parent_of(client);
    ASSERT_GT(watcher, 1);
    ASSERT_EQ(::kill(watcher, SIGKILL), 0);
    ASSERT_TRUE(gone(watcher));

    // Within its 30 s, past today's 3 s.
    fs::remove(home.path("trelvix.log"));
    configure("set.users=9\n", "record=none\n", "command_timeout = 1\n", "dbinterval = 2\n");
    wait_until_older_than(client, 4);
    EXPECT_EQ(run(prog), 0) << home.read(".out");
    EXPECT_FALSE(tqtest::process_ended(client)) << home.read("trelvix.log");
    EXPECT_TRUE(logged(busy_line(name, a))) << home.read("trelvix.log");
    EXPECT_EQ(signal_lines(), std::vector<std::string>{});

    // Past its 30 s, within today's 202 s.
    fs::remove(home.path("trelvix.log"));
    configure("set.users=9\n", "record=none\n", "command_timeout = 200\n", "dbinterval = 2\n");
    wait_until_older_than(client, 32);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(prog), 0) << home.read(".out");
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool ended = gone(client);
    EXPECT_TRUE(ended);
    if (!ended) ::kill(client, SIGKILL);
    EXPECT_TRUE(logged(name + ": ERROR: the client of [127.0.0.2:" + a.word() +
                       "] that an earlier pass started (pid " + std::to_string(client) +
                       ") was still running after 30 s; its process group ended"))
        << home.read("trelvix.log");
    EXPECT_FALSE(logged(busy_line(name, a))) << home.read("trelvix.log");
    // Far below the 202 s that waiting today's limit would take.
    EXPECT_LT(took, 150) << "seconds";
    ASSERT_TRUE(e2e::lock_dropped(guard(a)));
    EXPECT_EQ(records(a), 1) << home.read("trelvix.log");
    EXPECT_EQ(e2e::slurp(guard(a)), "");
  }
}

// A guard that cannot be taken costs its database and ends the pass with
// status 1 once the rest is sampled; tqgather and tqgather2 alike.
TEST_F(DbGuard, GuardThatCannotBeTakenEndsThePassNonZero) {
  const std::string me = e2e::user_name(::geteuid());
  const struct {
    const char* what;
    std::function<void(const std::string&)> plant;
    std::string reason;
  } kinds[] = {
      {"a symbolic link",
       [&](const std::string& p) { fs::create_symlink(home.path("victim"), p); },
       "a symbolic link owned by " + me},
      {"a directory", [](const std::string& p) { fs::create_directories(p); },
       "a directory owned by " + me},
      {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "a FIFO owned by " + me},
  };
  for (const auto& k : kinds) {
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
      EXPECT_TRUE(logged(name + ": ERROR: refusing " + guard(a) + ": " + k.reason +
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
    using namespace tq::collectors;
    const std::vector<std::string> warned = {
        "tqgather: WARNING: command_timeout '" + std::string(c.text) +
        "' is no number of seconds from " + tq::fmt_g15(kShortestCommandTimeout) + " to " +
        tq::fmt_g15(kLongestCommandTimeout) + "; taking " + tq::fmt_g15(kDefaultCommandTimeout)};
    EXPECT_EQ(log(), c.refused ? warned : std::vector<std::string>{}) << c.text;
  }
  // Taken as the default, the limit lets the client answer.
  fs::remove(home.path("trelvix.log"));
  configure("delay=0.5\nset.users=9\n", "record=none\n", "command_timeout = 0.001\n");
  EXPECT_EQ(run(kGather), 0);
  EXPECT_EQ(rrd_files(a), tqtest::db_target_count()) << home.read("trelvix.log");
}

}  // namespace
