// A pass lock held from outside the pass's pid namespace, where /proc/locks
// names no taker: the pass tries the lock a few times, a pause apart, and
// gives up saying so. Counted by the lock calls a trace of the pass shows,
// not by a time a busy machine would stretch.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/support/machine.h"

namespace {

// `prog` in a pid and mount namespace of its own with /proc mounted anew,
// under strace writing the lock calls and pauses of all its processes to
// `trace`; its exit status (77: no such namespaces here).
int traced_in_own_pids(const e2e::Home& home, const std::string& prog, const std::string& trace) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(77);
    const pid_t inside = ::fork();
    if (inside == 0) {
      if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        ::_exit(77);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::chdir(home.dir.c_str()) != 0) ::_exit(126);
      const std::string env = "TRELVIX=" + home.dir;
      ::execl("/usr/bin/strace", "strace", "-f", "-qq", "-o", trace.c_str(), "-e",
              "trace=flock,fcntl,nanosleep,clock_nanosleep", "/usr/bin/env", "-i",
              "PATH=/usr/bin:/bin", env.c_str(), prog.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int st = 0;
    if (inside < 0 || ::waitpid(inside, &st, 0) != inside) ::_exit(126);
    ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(LockRetries, AHolderNoLookFindsIsTriedAFewTimesAPauseApart) {
  TQ_NEED(tqtest::cannot_pid_namespace());
  TQ_NEED(tqtest::cannot_trace());
  for (const char* prog : {"gather/tqgather", "gather/tqgather2"}) {
    const std::string name = std::filesystem::path(prog).filename();
    SCOPED_TRACE(name);
    e2e::Home home;
    std::filesystem::create_directory(home.flagdir);
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n");
    const std::string lock = home.flagdir + "/tqgather.lock";
    // Held by this test, outside the pass's pid namespace.
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string trace = home.path("trace");
    const int status = traced_in_own_pids(home, e2e::build(prog), trace);
    ::close(held);
    if (status == 77) GTEST_SKIP() << "cannot make a pid namespace with a /proc of its own";
    EXPECT_EQ(status, 1);
    const std::vector<std::string> said = e2e::undated(home.read("trelvix.log"));
    ASSERT_EQ(said.size(), 1u) << home.read("trelvix.log");
    EXPECT_NE(said[0].find(lock + " is held, and its holder cannot be proven"), std::string::npos)
        << said[0];

    // The tries that found the lock taken, and the pauses after them.
    int refused = 0, paused = 0, unpaused = 0;
    bool after_refusal = false;
    for (const std::string& line : e2e::lines_of(e2e::slurp(trace))) {
      const bool lock_call = line.find(" flock(") != std::string::npos ||
                             (line.find(" fcntl(") != std::string::npos &&
                              line.find("F_SETLK") != std::string::npos);
      const bool pause = line.find("nanosleep(") != std::string::npos;
      if (lock_call && (line.find("EAGAIN") != std::string::npos ||
                        line.find("EWOULDBLOCK") != std::string::npos)) {
        unpaused += after_refusal;
        ++refused;
        after_refusal = true;
      } else if (pause && after_refusal) {
        ++paused;
        after_refusal = false;
      }
    }
    // 21 tries (20 again); 400 made the pass wait 2 s, and 2 s more for
    // each holder the machine had.
    EXPECT_GE(refused, 10) << e2e::slurp(trace);
    EXPECT_LE(refused, 40) << e2e::slurp(trace);
    // None tried again at once.
    EXPECT_LE(unpaused, 2) << e2e::slurp(trace);
    EXPECT_GE(paused, refused - 3) << e2e::slurp(trace);
  }
}

}  // namespace
