// A program started as a parent may leave it: standard descriptors closed,
// on /dev/full or on a pipe that nobody reads, signals ignored, and
// resource limits set in the child before the exec, as `ulimit` sets them.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/sanitizer_env.h"

namespace tqtest {

// What one of descriptors 0, 1 and 2 is in the started program.
struct Stream {
  enum Kind { Closed, File, Unread } kind = File;
  std::string path = "/dev/null";  // File: opened for reading (0) or appending
};
inline Stream closed_stream() { return {Stream::Closed, {}}; }
// The write end of a pipe whose read end is closed before the start.
inline Stream unread_pipe() { return {Stream::Unread, {}}; }
inline Stream file_stream(std::string path) { return {Stream::File, std::move(path)}; }

struct Launch {
  std::vector<std::string> argv;  // argv[0]: the program's path
  std::vector<std::string> env;   // the whole environment (the test's sanitizer options added)
  std::string dir;                // where it starts ("": here)
  Stream fds[3];
  std::vector<std::pair<int, rlim_t>> limits;  // RLIMIT_*, soft and hard
  std::vector<int> ignored;                    // signals ignored, as exec passes them on
};

struct Ended {
  int status = -1;  // the wait status
  bool exited() const { return WIFEXITED(status); }
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
  int signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
  std::string text() const {
    return exited() ? "exit status " + std::to_string(code())
                    : "killed by signal " + std::to_string(signal());
  }
};

// Starts it and gives its pid; end_of() waits for it.
inline pid_t start(const Launch& l) {
  int unread[2] = {-1, -1};
  for (const Stream& s : l.fds)
    if (s.kind == Stream::Unread && unread[1] < 0 && ::pipe2(unread, O_CLOEXEC) == 0)
      ::close(unread[0]);
  std::vector<std::string> env = l.env;
  for (const std::string& e : sanitizer_env()) {
    const std::string name = e.substr(0, e.find('=') + 1);
    bool set = false;
    for (const std::string& given : l.env) set = set || given.rfind(name, 0) == 0;
    if (!set) env.push_back(e);
  }
  std::vector<char*> av, ev;
  std::vector<std::string> argv = l.argv;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!l.dir.empty() && ::chdir(l.dir.c_str()) != 0) ::_exit(126);
    // Each stream onto a descriptor above 2 first, then into its place,
    // so that none takes another's place on the way.
    int fd[3];
    for (int i = 0; i < 3; ++i) {
      const Stream& s = l.fds[i];
      fd[i] = -1;
      if (s.kind == Stream::File)
        fd[i] = ::open(s.path.c_str(), i == 0 ? O_RDONLY : O_WRONLY | O_APPEND | O_CREAT, 0644);
      else if (s.kind == Stream::Unread)
        fd[i] = ::dup(unread[1]);
      if (fd[i] >= 0 && fd[i] <= 2) {
        const int high = ::fcntl(fd[i], F_DUPFD, 3);
        ::close(fd[i]);
        fd[i] = high;
      }
      if (s.kind != Stream::Closed && fd[i] < 0) ::_exit(126);
    }
    for (int i = 0; i < 3; ++i) {
      if (fd[i] >= 0) {
        ::dup2(fd[i], i);
        ::close(fd[i]);
      } else {
        ::close(i);
      }
    }
    // As a shell leaves them, but for what the launch ignores.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    for (int sig : l.ignored) ::signal(sig, SIG_IGN);
    for (const auto& [resource, value] : l.limits) {
      const struct rlimit r {value, value};
      if (::setrlimit(resource, &r) != 0) ::_exit(126);
    }
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  if (unread[1] >= 0) ::close(unread[1]);
  return pid;
}

// Waits for a started program; one still running after `limit_s` is
// killed (and shows as killed by SIGKILL).
inline Ended end_of(pid_t pid, double limit_s = 300) {
  Ended e;
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long>(limit_s * 1000));
  for (;;) {
    const pid_t got = ::waitpid(pid, &e.status, WNOHANG);
    if (got == pid || got < 0) break;
    if (std::chrono::steady_clock::now() > until) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return e;
}

// Whether it has ended by now; `e` gets its status then.
inline bool ended_now(pid_t pid, Ended& e) { return ::waitpid(pid, &e.status, WNOHANG) == pid; }

inline Ended launch(const Launch& l, double limit_s = 300) { return end_of(start(l), limit_s); }

}  // namespace tqtest
