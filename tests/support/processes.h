// Whether a process that a test left to the programs has ended, and
// sleeping children of the test's own that stand for clients and strangers.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tqtest {

// Gone, or a zombie that its new parent has not reaped yet.
inline bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(stat, all)) return ::kill(pid, 0) != 0 && errno == ESRCH;
  const std::size_t close = all.rfind(')');
  return close != std::string::npos && all.compare(close, 3, ") Z") == 0;
}

// Waits up to `seconds` for it; a test that finds it alive ends it.
inline bool ended_within(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20 && !process_ended(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (process_ended(pid)) return true;
  ::kill(pid, SIGKILL);
  return false;
}

// Running now: there, and not a zombie.
inline bool process_running(pid_t pid) { return ::kill(pid, 0) == 0 && !process_ended(pid); }

// What the stand-in's rejoin= left: the process that moved to a group of
// its own, and those that join the client's group again; of these, those
// that said how their join went.
struct Rejoiners {
  pid_t own = 0;
  std::vector<pid_t> rejoined, joined, refused;
};

// Read from the file that rejoin= names, once all four have written there
// (up to 30 s); `outcomes`: and the three have tried their join.
inline Rejoiners rejoiners_in(const std::string& path, bool outcomes = false) {
  Rejoiners r;
  for (int i = 0; i < 600; ++i) {
    r = {};
    std::ifstream in(path);
    long pid = 0;
    std::string what;
    while (in >> pid >> what) {
      if (what == "own") r.own = static_cast<pid_t>(pid);
      if (what == "rejoins") r.rejoined.push_back(static_cast<pid_t>(pid));
      if (what == "joined") r.joined.push_back(static_cast<pid_t>(pid));
      if (what == "refused") r.refused.push_back(static_cast<pid_t>(pid));
    }
    if (r.own > 0 && r.rejoined.size() >= 3 &&
        (!outcomes || r.joined.size() + r.refused.size() >= 3))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return r;
}

// The ways a wrapper (of a remote shell, of a client) leaves a helper
// outside its group, as bash lines: job control and timeout(1), which
// moves itself to a group of its own, both in the wrapper's session; and
// setsid(1), a session of its own. Each writes the helper's group, which
// the test ends, to `pid_file`.
inline std::vector<std::string> helper_wrappers(const std::string& pid_file) {
  return {"set -m; sleep 600 >/dev/null 2>&1 & echo $! > " + pid_file,
          "timeout 600 sleep 600 >/dev/null 2>&1 & echo $! > " + pid_file,
          "setsid sleep 600 >/dev/null 2>&1 & echo $! > " + pid_file};
}

// The helper's group as its wrapper wrote it to `path` (up to 30 s); 0:
// none was written.
inline pid_t helper_in(const std::string& path) {
  long pid = 0;
  for (int i = 0; i < 600 && pid <= 0; ++i) {
    std::ifstream in(path);
    if (!(in >> pid)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return static_cast<pid_t>(pid);
}

// Where a sleeping child runs: in the test's process group, leading a
// group of its own, or leading a session (and group) of its own as the
// gatherers' clients do.
enum class Leads { Nothing, Group, Session };

// A child that sleeps until it is ended; with `keep_fd` it holds that
// descriptor open (and a lock on it) across its exec, as a client holds
// its guard.
inline pid_t sleeping_child(Leads leads, int keep_fd = -1) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (leads == Leads::Group) ::setpgid(0, 0);
    if (leads == Leads::Session) ::setsid();
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Its group before anyone looks at it.
  if (leads == Leads::Group) ::setpgid(pid, pid);
  return pid;
}

// A child of ours still running: not yet waited for, not ended by a signal.
inline bool child_running(pid_t pid) {
  int st = 0;
  return ::waitpid(pid, &st, WNOHANG) == 0;
}

// Ends a child of ours and gives its wait status.
inline int end_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return st;
}

// Field `n` (3 and up) of /proc/<pid>/stat, read here on its own; "" when
// it is gone.
inline std::string stat_field(pid_t pid, int n) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return {};
  std::istringstream fields(stat.substr(paren + 1));
  std::string field;
  for (int i = 3; i <= n && fields >> field; ++i) {
  }
  return field;
}

// Field 22, its start time; 0 when it is gone.
inline unsigned long long start_time_of(pid_t pid) {
  return std::strtoull(stat_field(pid, 22).c_str(), nullptr, 10);
}

// Field 4, its parent; 0 when it is gone.
inline pid_t parent_of(pid_t pid) {
  return static_cast<pid_t>(std::atol(stat_field(pid, 4).c_str()));
}

// The command of `pid` (/proc/<pid>/comm), "" when it is gone.
inline std::string command_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

// The processes of process group `pgid`, in the order of their pids.
inline std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> members;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (std::atol(stat_field(pid, 5).c_str()) == pgid) members.push_back(pid);
  }
  std::sort(members.begin(), members.end());
  return members;
}

// python3's program that runs its arguments with SIGCHLD ignored, as a
// parent may leave it (exec passes it on): python3 -c <this> <program> ...
inline constexpr char kExecWithSigchldIgnored[] =
    "import signal,os,sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); "
    "os.execv(sys.argv[1], sys.argv[1:])";

// The clock that start times count on (clock ticks since boot, suspended
// time included), in seconds.
inline double seconds_since_boot() {
  struct timespec now {};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace tqtest
