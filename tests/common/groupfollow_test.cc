#include "common/proc/groupfollow.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

// A command that has ended, not reaped: a zombie that leads its process
// group and keeps the group's number, as a run's child does while the run
// follows what it left.
pid_t ended_command() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::_exit(0);
  }
  ::setpgid(pid, pid);
  siginfo_t si {};
  ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOWAIT);
  return pid;
}

// The state letter of a process ('Z': a zombie), 0 when it is gone.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : 0;
}

// A helper that moved to a process group of its own, with a chain of
// `depth` processes below it (each the child of the one before, in the
// helper's group); the last of them joins the group `pgid` unless `joins`
// is false, and with `ends` ends there at once, a zombie its parent does
// not reap. Returns once the last one has done so.
pid_t helper_with_chain(pid_t pgid, int depth, bool joins, bool ends) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::setpgid(0, 0);
    ::close(ready[0]);
    for (int level = 1; level <= depth; ++level) {
      const pid_t below = ::fork();
      if (below < 0) ::_exit(1);
      if (below == 0) continue;
      // This level stays, above the next; only the last one tells.
      ::close(ready[1]);
      ::pause();
      ::_exit(0);
    }
    if (joins) ::setpgid(0, pgid);
    const pid_t self = ::getpid();
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &self, sizeof self);
    if (!ends) ::pause();
    ::_exit(0);
  }
  ::setpgid(helper, helper);
  ::close(ready[1]);
  pid_t last = 0;
  const bool told = ::read(ready[0], &last, sizeof last) == static_cast<ssize_t>(sizeof last);
  ::close(ready[0]);
  for (int i = 0; told && ends && i < 1000 && state_of(last) != 'Z'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return told ? helper : -1;
}

// Everything the case made ends, and what came to us is reaped.
void end_all(pid_t command, pid_t helper) {
  ::kill(-helper, SIGKILL);
  ::kill(-command, SIGKILL);
  ::waitpid(helper, nullptr, 0);
  ::waitpid(command, nullptr, 0);
  for (int i = 0; i < 200; ++i) {
    const pid_t got = ::waitpid(-1, nullptr, WNOHANG);
    if (got < 0 && errno == ECHILD) break;
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A process that joins the command's group again runs in it, however far
// below the helper that left the group it stands: the walk below a helper
// goes down its whole tree. One that never joined, or joined and ended,
// keeps nothing running. Read through the children lists where what the
// command leaves comes to us, and through every process's group where it
// does not.
TEST(GroupFollow, AJoinerAnywhereBelowAHelperRunsInTheGroup) {
  const struct {
    const char* what;
    int depth;
    bool joins, ends, runs;
  } cases[] = {
      {"the helper's child joins", 1, true, false, true},
      {"its grandchild joins", 2, true, false, true},
      {"three levels below", 3, true, false, true},
      {"none joins", 3, false, false, false},
      {"the grandchild joined and ended", 2, true, true, false},
  };
  for (const bool adopt : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (adopt ? "" : ", not adopted"));
      const tq::Adopting adopting(adopt);
      const pid_t command = ended_command();
      const pid_t helper = helper_with_chain(command, c.depth, c.joins, c.ends);
      ASSERT_GT(helper, 0);
      EXPECT_EQ(tq::member_below(helper, command), c.runs);
      EXPECT_EQ(tq::group_runs(command, adopting), c.runs);
      EXPECT_EQ(tq::count_group(command), c.runs ? 1 : 0);
      end_all(command, helper);
    }
  }
}

}  // namespace
