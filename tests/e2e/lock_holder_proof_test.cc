// A process holds the pass lock or a guard only when its own open files
// show that lock: the pid that /proc/locks names took it, and may have left
// it to a child and ended, its pid gone to another process. As the README
// deploys them (the gatherer's user and the web server's user sharing a
// 3775 flag directory), and in a pid namespace of its own, where
// /proc/locks leaves out a lock whose taker has ended.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/support/machine.h"
#include "tests/support/processes.h"
#include "users.h"

namespace {

namespace fs = std::filesystem;

// Where the test runs in a pid namespace of its own.
constexpr char kInOwnPidNamespace[] = "TQ_TEST_IN_OWN_PID_NAMESPACE";

const char* const kGatherers[] = {"gather/tqgather", "gather/tqgather2"};
// Long past any pass here: a pass still running then hangs.
constexpr double kHung = 60;

// The pids that /proc/locks names as takers of a flock of `path`.
std::vector<pid_t> takers_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::vector<pid_t> pids;
  for (const std::string& line : e2e::lines_of(e2e::slurp("/proc/locks"))) {
    char kind[16] = "", mode[16] = "", access[16] = "", where[64] = "";
    long pid = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %63s", kind, mode, access, &pid,
                    where) == 5 &&
        std::string(kind) == "FLOCK" && where == std::string(file))
      pids.push_back(static_cast<pid_t>(pid));
  }
  return pids;
}

class LockHolderProof : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_NEED(tqtest::cannot_add_users());
    const std::string failed = made.make();
    ASSERT_EQ(failed, "");
    group = made.group;
    gatherer = made.gatherer;
    web = made.web;
    // The home is root's; the statistics and the log are the gatherer's.
    fs::create_directory(home.path("stats"));
    home.write("trelvix.log", "");
    for (const char* rel : {"stats", "trelvix.log"}) give(home.path(rel), gatherer);
    home.install_clients_of_both_gatherers();
    home.write("fixture", "delay=0\n");
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir +
                                  "\ncommand_timeout = 1\n[127.0.0.2]\n[127.0.0.2:" + db.word() +
                                  "]\ndbinterval = 2\n" + home.client_env("fixture"));
  }

  void TearDown() override { made.remove(); }

  void give(const std::string& path, const std::string& user) const {
    ASSERT_EQ(tqtest::run_kept({"chown", user + ":" + group, path}, users::merged()).exit_code, 0)
        << path;
  }

  // The flag directory anew, as the README's install makes it, the log
  // emptied, and `path` in it as an older version made it (the gatherer's,
  // 0664) or, with `ours`, as this one does (0600).
  void flag_dir_with(const std::string& path, bool ours) const {
    fs::remove_all(home.flagdir);
    tqtest::KeptRun r = tqtest::run_kept(
        {"install", "-d", "-o", gatherer, "-g", group, "-m", "3775", home.flagdir},
        users::merged());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    home.write("trelvix.log", "");
    e2e::spit(path, "");
    give(path, gatherer);
    ASSERT_EQ(::chmod(path.c_str(), ours ? 0600 : 0664), 0);
  }

  tqtest::KeptRun as_gatherer(const std::string& prog) const {
    return users::run_as(gatherer, {"PATH=/usr/bin:/bin", "TRELVIX=" + home.dir},
                         {e2e::build(prog)}, kHung);
  }

  std::string guard() const { return home.flagdir + "/127.0.0.2." + db.word() + ".bg"; }
  // The records in the month files of the database.
  int records() const {
    const std::string dir = home.path("stats/127.0.0.2/" + db.word());
    int n = 0;
    if (fs::exists(dir))
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".csv" && !fs::is_symlink(e.path()))
          for (const auto& line : e2e::lines_of(e2e::slurp(e.path())))
            n += !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
    return n;
  }
  // The log but its lines about the RRD files: passes close together store
  // into one step.
  std::vector<std::string> log() const {
    std::vector<std::string> lines = e2e::undated(home.read("trelvix.log"));
    std::erase_if(lines, [](const std::string& l) {
      return l.find(" RRD files in ") != std::string::npos;
    });
    return lines;
  }

  e2e::Home home;
  e2e::Listener db;
  users::ReadmeUsers made;
  std::string group, gatherer, web;
};

// Takes the lock of `path` as `taker_user` and leaves it to a child of
// `holder_user`, which holds it until the test lets it go. The taker then
// becomes a process of `then_user` (dumpable or not) that lives on without
// the lock, as the process that got the taker's pid would: /proc/locks
// names it still. Its pid, once it is so. With no `then_user` the taker
// ends instead, reaped here: its pid is free.
class Taker {
 public:
  Taker(const std::string& path, const std::string& taker_user, const std::string& holder_user,
        const std::string& then_user, bool dumpable) {
    int stop[2], ready[2];
    if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(stop[1]);
      ::close(ready[0]);
      char c;
      // Root stays its saved user id, to become another user later.
      const int fd = become(taker_user, true) ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
      if (::fork() == 0) {
        // As dumpable as a child of a pass; ready once it is so.
        if (::seteuid(0) != 0 || !become(holder_user, false) ||
            ::prctl(PR_SET_DUMPABLE, 1) != 0 || ::write(ready[1], "h", 1) != 1)
          ::_exit(1);
        (void)!::read(stop[0], &c, 1);
        ::_exit(0);
      }
      ::close(fd);
      if (then_user.empty()) ::_exit(::write(ready[1], "r", 1) == 1 ? 0 : 1);
      if (::seteuid(0) != 0 || !become(then_user, false) ||
          ::prctl(PR_SET_DUMPABLE, dumpable ? 1 : 0) != 0)
        ::_exit(1);
      if (::write(ready[1], "r", 1) == 1) (void)!::read(stop[0], &c, 1);
      ::_exit(0);
    }
    ::close(stop[0]);
    ::close(ready[1]);
    stop_ = stop[1];
    // The holder and the taker each say when they are ready.
    char c[2];
    ready_ = ::read(ready[0], &c[0], 1) == 1 && ::read(ready[0], &c[1], 1) == 1;
    ::close(ready[0]);
    if (then_user.empty() && pid_ > 0) {
      int st = 0;
      ready_ = ready_ && ::waitpid(pid_, &st, 0) == pid_ && WIFEXITED(st) && WEXITSTATUS(st) == 0;
      ended_ = true;
    }
  }
  Taker(const Taker&) = delete;
  Taker& operator=(const Taker&) = delete;
  ~Taker() {
    if (stop_ >= 0) ::close(stop_);
    if (pid_ > 0 && !ended_) ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

  // `user` wholly; with `keep_root`, root stays the saved user id.
  static bool become(const std::string& user, bool keep_root = false) {
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw) return false;
    const uid_t uid = pw->pw_uid;
    return ::initgroups(user.c_str(), pw->pw_gid) == 0 &&
           ::setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) == 0 &&
           ::setresuid(uid, uid, keep_root ? 0 : uid) == 0;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool ready_ = false;
  bool ended_ = false;
};

// The web server's user takes the lock of an older version's pass lock or
// guard (0664), leaves it to a child and ends; its pid goes to a process of
// the gatherer's user, a master connection (dumpable) or an ssh-agent (not
// dumpable), which does not hold the lock: /proc/locks names it. It proves
// nothing: each pass replaces the file with one WARNING, saying what was
// found, samples the database, and the next pass runs without a word.
// Before, every pass ended 1, "another tqgather is running", and a guard
// kept its database unsampled. A child of the gatherer's user that holds
// a 0600 pass lock its taker left it still keeps passes out.
TEST_F(LockHolderProof, APidThatNoLongerHoldsTheLockProvesNothing) {
  const std::string lock = home.flagdir + "/tqgather.lock";
  const struct {
    const char* what;
    bool dumpable;
    const char* why;  // after "pid <n> (<command>), which took its lock, "
  } cases[] = {
      {"a master connection", true, "does not hold it now"},
      {"an ssh-agent", false, "is no pass: its open files cannot be read"},
  };
  for (const auto& c : cases) {
    for (const char* prog : kGatherers) {
      for (const std::string& file : {lock, guard()}) {
        const std::string name = fs::path(prog).filename();
        SCOPED_TRACE(name + ", " + c.what + ", " + file);
        flag_dir_with(file, false);
        Taker taker(file, web, web, gatherer, c.dumpable);
        ASSERT_TRUE(taker.ready());
        ASSERT_EQ(takers_of(file), std::vector<pid_t>{taker.pid()});

        tqtest::KeptRun r = as_gatherer(prog);
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
        EXPECT_TRUE(e2e::lock_dropped(guard()));
        EXPECT_EQ(log(), std::vector<std::string>{
                             name + ": WARNING: " + file +
                             " (an older version's file, mode 0664) was held, and its holder "
                             "is no proven pass or client: pid " +
                             std::to_string(taker.pid()) + " (" +
                             tqtest::command_of(taker.pid()) + "), which took its lock, " +
                             c.why + "; replaced by a new file"});
        EXPECT_EQ(records(), 1);
        EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));

        home.write("trelvix.log", "");
        r = as_gatherer(prog);
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
        EXPECT_TRUE(e2e::lock_dropped(guard()));
        EXPECT_EQ(log(), std::vector<std::string>{});
        EXPECT_EQ(records(), 2);
        fs::remove_all(home.path("stats/127.0.0.2"));
      }
    }
  }
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    SCOPED_TRACE(name + ", a child of the gatherer's user holds the lock");
    flag_dir_with(lock, true);
    Taker taker(lock, gatherer, gatherer, gatherer, true);
    ASSERT_TRUE(taker.ready());
    const tqtest::KeptRun r = as_gatherer(prog);
    EXPECT_TRUE(r.exited && r.exit_code == 1) << r.output;
    EXPECT_EQ(log(), std::vector<std::string>{name + ": ERROR: another tqgather is running"});
  }
}

// Runs `prog` as `user` with the process id `want`, which must be free:
// the machine's next pid is set to it (ns_last_pid), and a child that got
// another one, as another process took it first, is dropped and the next
// is tried. `skip` says why it could not be run so.
struct RunAt {
  std::string skip;
  int status = -1;  // the exit status; -1 for none
  std::string output;
};

RunAt skipped(const std::string& why) { return {why, -1, ""}; }

RunAt run_at(pid_t want, const std::string& user, const std::vector<std::string>& env,
             const std::string& prog, const std::string& out) {
  const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (last < 0) return skipped(std::string("ns_last_pid: ") + std::strerror(errno));
  const std::string before = std::to_string(want - 1);
  for (int tries = 0; tries < 100; ++tries) {
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) break;
    if (::pwrite(last, before.data(), before.size(), 0) < 0) {
      const int e = errno;
      ::close(last);
      return skipped(std::string("ns_last_pid: ") + std::strerror(e));
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(go[1]);
      char c = 'n';
      if (::read(go[0], &c, 1) != 1 || c != 'g') ::_exit(0);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || !Taker::become(user)) ::_exit(126);
      std::vector<char*> envp;
      for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(prog.c_str()), nullptr};
      ::execve(prog.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(go[0]);
    if (child < 0) {
      ::close(go[1]);
      break;
    }
    const bool hit = child == want;
    (void)!::write(go[1], hit ? "g" : "n", 1);
    ::close(go[1]);
    int st = 0;
    // Long past any pass here: a pass still running then hangs.
    for (int i = 0; i < kHung * 10 && ::waitpid(child, &st, WNOHANG) == 0; ++i)
      ::usleep(100 * 1000);
    if (::waitpid(child, &st, WNOHANG) == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &st, 0);
    }
    if (!hit) continue;
    ::close(last);
    return {"", WIFEXITED(st) ? WEXITSTATUS(st) : -1, e2e::slurp(out)};
  }
  ::close(last);
  return skipped("pid " + std::to_string(want) + " kept going to other processes");
}

// The web server's user takes the lock of an older version's pass lock or
// guard (0664), leaves it to a child and ends; the next pass gets its pid,
// which /proc/locks names as the lock's taker. The pass is no holder of
// its own lock: it replaces the file with one WARNING and runs. Before, it
// took itself for another pass and ended 1, "another tqgather is running".
TEST_F(LockHolderProof, ThePassThatGetsTheTakersPidIsNoHolder) {
  // There /proc/locks forgets a taker that ended: nothing names the pass.
  if (std::getenv(kInOwnPidNamespace)) GTEST_SKIP() << "/proc/locks of a child pid namespace";
  const std::string lock = home.flagdir + "/tqgather.lock";
  for (const char* prog : kGatherers) {
    for (const std::string& file : {lock, guard()}) {
      const std::string name = fs::path(prog).filename();
      SCOPED_TRACE(name + ", " + file);
      flag_dir_with(file, false);
      Taker taker(file, web, web, "", true);
      ASSERT_TRUE(taker.ready());
      ASSERT_EQ(takers_of(file), std::vector<pid_t>{taker.pid()});

      std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TRELVIX=" + home.dir};
      for (const std::string& e : tqtest::sanitizer_env()) env.push_back(e);
      const RunAt r = run_at(taker.pid(), gatherer, env, e2e::build(prog), home.path("out"));
      if (!r.skip.empty()) GTEST_SKIP() << r.skip;
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(log(), std::vector<std::string>{
                           name + ": WARNING: " + file +
                           " (an older version's file, mode 0664) was held, and its holder is "
                           "no proven pass or client: pid " +
                           std::to_string(taker.pid()) +
                           ", which took its lock, is this pass now; replaced by a new file"});
      EXPECT_TRUE(e2e::lock_dropped(guard()));
      EXPECT_EQ(records(), 1);
      fs::remove_all(home.path("stats/127.0.0.2"));
    }
  }
}

// The tests that judge holders of the pass lock and of guards through the
// built programs run again in a pid namespace of their own, as in a
// container, with a /proc of that namespace: there /proc/locks leaves out a
// lock whose taker (a tqgather2 pass that started a job) has ended. They
// failed there: tqgather2 said of its own earlier job's guard that the
// process that took its lock was outside the pid namespace, and ended 1.
// Runs `body` in a child in a pid namespace and a mount namespace of its
// own, as the child of the namespace's first process, with a /proc of its
// own; the wait status of the whole (exit status 77: no such namespace).
int in_own_pid_namespace(const std::function<int()>& body) {
  const pid_t outer = ::fork();
  if (outer == 0) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(77);
    const pid_t init = ::fork();
    if (init == 0) {
      // The namespace's first process reaps whatever ends in it, as init does.
      if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        ::_exit(77);
      const pid_t child = ::fork();
      if (child == 0) ::_exit(body());
      int st = 0;
      for (;;) {
        int reaped = 0;
        const pid_t w = ::waitpid(-1, &reaped, 0);
        if (w == child) st = reaped;
        if (w == child || (w < 0 && errno != EINTR)) break;
      }
      ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
    }
    int st = 0;
    if (init < 0 || ::waitpid(init, &st, 0) != init) ::_exit(126);
    ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
  }
  int st = 0;
  return outer > 0 && ::waitpid(outer, &st, 0) == outer ? st : -1;
}

TEST(OwnPidNamespace, HoldersAreJudgedThere) {
  if (std::getenv(kInOwnPidNamespace)) GTEST_SKIP() << "runs in a pid namespace of its own already";
  TQ_NEED(tqtest::cannot_pid_namespace());
  const std::vector<std::string> tests = {
      "Gather2.EarlierSamplingStillRunning",
      "DbGuard.JobOfTqgather2IsRecordedWithItsLimit",
      "DbGuard.HolderIsJudgedByTheLimitItStartedWith",
      "DbGuard.GuardUnderAnotherDatabasesNameIsNotBelieved",
      "DbGuard.AHelperThatLeftTheClientsGroupKeepsNoSamplingOut",
      "DbGuard.WhatAClientLeavesRunningEndsAtItsLimit",
      "SharedFlagDir.AGuardTheWebServersUserHoldsKeepsNoSamplingOut",
      "SharedFlagDir.AProcessOfTheGatherersUserThatIsNotDumpableIsNoPass",
      "SharedFlagDir.AHolderOutsideThePidNamespaceIsSaidAsSuch",
      "LockHolderProof.APidThatNoLongerHoldsTheLockProvesNothing",
  };
  std::string filter = "--gtest_filter=";
  for (const std::string& t : tests) filter += t + ":";
  // This program again by the magic link itself, never by the path it
  // reads: once our mount namespace has laid a directory over a closed one
  // (open_checkout.cc), that path is the one outside a chroot.
  const char* const exe = "/proc/self/exe";
  e2e::Home home;
  const std::string out = home.path("out");
  const int st = in_own_pid_namespace([&] {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) return 126;
    ::setenv(kInOwnPidNamespace, "1", 1);
    ::execl(exe, exe, filter.c_str(), static_cast<char*>(nullptr));
    ::dprintf(2, "could not run %s again: %s\n", exe, std::strerror(errno));
    return 127;
  });
  const std::string said = e2e::slurp(out);
  if (WIFEXITED(st) && WEXITSTATUS(st) == 77)
    GTEST_SKIP() << "cannot make a pid namespace with a /proc of its own";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
      << "the run in its own pid namespace "
      << (WIFEXITED(st) ? "ended with status " + std::to_string(WEXITSTATUS(st))
                        : "was ended by signal " + std::to_string(WTERMSIG(st)))
      << ", saying:\n"
      << said;
  EXPECT_NE(said.find("[  PASSED  ] " + std::to_string(tests.size()) + " tests."),
            std::string::npos)
      << said;
  // A test that skipped there proved nothing there.
  EXPECT_EQ(said.find("[  SKIPPED ]"), std::string::npos) << said;
}

}  // namespace

namespace {

// The tests above run some of this program's tests again in a pid
// namespace of their own, where /proc shows none of the machine's other
// processes: what they sweep as the users of ended tests spares those of
// tests still running here, and takes those of a test that has ended.
TEST(TestUsers, ASweepInAPidNamespaceOfItsOwnSparesTheUsersOfRunningTests) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes users";
  TQ_NEED(tqtest::cannot_pid_namespace());
  users::ReadmeUsers running, ended;
  struct Removed {
    const users::ReadmeUsers& u;
    ~Removed() { u.remove(); }
  } const removed{running};
  ASSERT_EQ(running.make(), "");
  // As a test process killed before its clean-up leaves them: its lock
  // is let go of with it.
  const pid_t maker = ::fork();
  if (maker == 0) ::_exit(ended.make().empty() ? 0 : 1);
  int st = 0;
  ASSERT_EQ(::waitpid(maker, &st, 0), maker);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // The ended test's names are made again by this process's own random
  // choice after the fork: read them from the user database.
  std::string ended_user;
  ::setpwent();
  while (const passwd* pw = ::getpwent()) {
    const std::string name = pw->pw_name;
    if (name.rfind("tqg" + std::to_string(maker) + "x", 0) == 0) ended_user = name;
  }
  ::endpwent();
  ASSERT_NE(ended_user, "");

  st = in_own_pid_namespace([] {
    users::sweep_users_of_gone_tests();
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "no pid namespace with a /proc of its own here";
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_NE(::getpwnam(running.gatherer.c_str()), nullptr);
  EXPECT_NE(::getpwnam(running.web.c_str()), nullptr);
  EXPECT_EQ(::getpwnam(ended_user.c_str()), nullptr);
  const std::string gatherer = ended_user;
  tqtest::run_kept({"userdel", "tqw" + gatherer.substr(3)}, users::merged());
  tqtest::run_kept({"groupdel", gatherer}, users::merged());
}

}  // namespace
