// Whether a process that a test left to the programs has ended, and
// sleeping children of the test's own that stand for clients and strangers.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// Field 22 of /proc/<pid>/stat, its start time, read here on its own; 0
// when it is gone.
inline unsigned long long start_time_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

}  // namespace tqtest
