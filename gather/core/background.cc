#include "gather/core/background.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/flagdir.h"
#include "common/log.h"
#include "common/proc.h"

namespace tq {

std::string procedure_param_string(const ProcedureParams& p) {
  return p.month_file + "," + p.window + "," + p.tqdbrrd + "," + p.rrd_dir + "," + p.polling +
         "," + p.log_file;
}

std::optional<std::string> param_field_with_separator(const ProcedureParams& p) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"month file", &p.month_file}, {"dbinterval", &p.window},
      {"tqdbrrd path", &p.tqdbrrd},  {"RRD directory", &p.rrd_dir},
      {"polling_interval", &p.polling}, {"logfile", &p.log_file}};
  for (const auto& [name, value] : fields)
    if (value->find_first_of(",\n\r") != std::string::npos) return std::string(name);
  return std::nullopt;
}

std::string sampling_guard_path(const std::string& flagdir, const std::string& host,
                                const std::string& service) {
  return flagdir + "/" + host + "." + service + ".bg";
}

bool guard_database(const std::string& flagdir, const std::string& host,
                    const std::string& service, Guard& guard) {
  const std::string sec = host + ":" + service;
  const std::string path = sampling_guard_path(flagdir, host, service);
  guard = take_sampling_guard(path);
  if (guard.result == GuardResult::Busy) {
    logmessage("ERROR: the sampling of [" + sec +
               "] started by an earlier pass is still running; not started again");
    return false;
  }
  if (guard.result == GuardResult::Failed) {
    // Unlike a sampling still running, this one will not go away by itself.
    Log::get().note_failure("a database guard could not be taken");
    logmessage("ERROR: could not lock " + path + ": " + errno_text(guard.err) + "; [" + sec +
               "] not started");
    return false;
  }
  return true;
}

Guard take_sampling_guard(const std::string& path) {
  // Someone else's file could be held locked to keep our samplings out.
  FileLock l = lock_file_now(path, O_RDWR | O_NONBLOCK, 0644, true, EPERM);
  Guard g;
  g.fd = l.fd;
  g.err = l.err;
  if (l.fd >= 0) {
    g.result = GuardResult::Taken;
    // Whoever it named holds the lock no more.
    clear_guard_holder(l.fd);
  } else if (l.busy) {
    g.result = GuardResult::Busy;
  }
  return g;
}

unsigned long long process_start_time(int pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf - 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  // The command name in parentheses may hold blanks and ")"; the fields
  // after its last ")" start with field 3.
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  ++p;
  for (int field = 3; field < 22; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
    if (!*p) return 0;
  }
  char* end = nullptr;
  const unsigned long long start = std::strtoull(p, &end, 10);
  return end != p ? start : 0;
}

void record_guard_holder(int guard_fd, int pid) {
  const unsigned long long start = process_start_time(pid);
  if (guard_fd < 0 || start == 0) return;
  // The pid comes first, as readers of the bare pid expect.
  const std::string text = std::to_string(pid) + " " + std::to_string(start) + "\n";
  if (::ftruncate(guard_fd, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(guard_fd, text.data(), text.size(), 0);
  }
}

void clear_guard_holder(int guard_fd) {
  if (guard_fd >= 0) {
    [[maybe_unused]] int cut = ::ftruncate(guard_fd, 0);
  }
}

int end_recorded_holder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  long pid = 0;
  unsigned long long start = 0;
  if (std::sscanf(buf, "%ld %llu", &pid, &start) != 2 || pid <= 1 || pid > INT32_MAX ||
      start == 0)
    return 0;
  // Opened before the check, the pidfd refers to the process that the check
  // proves to be the holder: the holder is signalled through it, its group
  // only while it still runs (its group id cannot be anyone else's then).
  const pid_t p = static_cast<pid_t>(pid);
  const int pfd = static_cast<int>(::syscall(SYS_pidfd_open, p, 0));
  if (pfd < 0 && errno != ENOSYS) return 0;
  const bool proven = process_start_time(p) == start && ::getpgid(p) == p;
  if (proven) {
    struct pollfd running {pfd, POLLIN, 0};
    if (pfd < 0 || ::poll(&running, 1, 0) == 0) ::kill(-p, SIGKILL);
    if (pfd >= 0) ::syscall(SYS_pidfd_send_signal, pfd, SIGKILL, nullptr, 0);
  }
  if (pfd >= 0) ::close(pfd);
  return proven ? p : 0;
}

namespace {
std::atomic<int> g_running_client_guard{-1};
}  // namespace

void set_guard_of_running_client(int guard_fd) { g_running_client_guard = guard_fd; }

void clear_guard_of_running_client_on_signal() { clear_guard_holder(g_running_client_guard); }

namespace {

double now_mono() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The watcher's log line. Unlike logmessage it never ends the process (the
// job would lose its watcher) and never removes a run file (by now it may
// belong to a later pass).
void watch_log(const std::string& text) {
  const Log& log = Log::get();
  if (log.file == "-") {
    write_all(1, log.program + ": " + text + "\n");
    return;
  }
  std::string line = log.format_line(text, static_cast<long>(std::time(nullptr)));
  if (log.file.empty() || Log::append_line(log.file, line) != 0) write_all(2, line + "\n");
}

long long size_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

void send_errno(int fd, int e) {
  ssize_t n = ::write(fd, &e, sizeof e);
  (void)n;
}

// Reads an errno sent by a child that could not go on; 0 once every writer
// has closed the pipe (the exec went through).
int receive_errno(int fd) {
  int e = 0;
  ssize_t got;
  while ((got = ::read(fd, &e, sizeof e)) < 0 && errno == EINTR) {
  }
  return got == static_cast<ssize_t>(sizeof e) ? e : 0;
}

// Passes the client's standard error on to our standard output (where
// "2>&1" sends it) and keeps its last line; reads what is there now.
void pump_stderr(int& fd, LineTail& tail) {
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    write_all(1, std::string(buf, static_cast<size_t>(got)));
    tail.take(std::string_view(buf, static_cast<size_t>(got)));
  }
}

// Waits for the client, stopping its process group once the limit is past,
// and passes its standard error (`err_fd`, non-blocking) on meanwhile.
// Returns the wait status; `timed_out` tells whether it had to be stopped.
int wait_with_limit(pid_t child, double limit_s, const sigset_t& chld, int err_fd,
                    LineTail& tail, bool& timed_out) {
  timed_out = false;
  const double deadline = now_mono() + limit_s;
  double kill_at = 0;
  int status = 0;
  int pfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  auto done = [&](int st) {
    if (err_fd >= 0) pump_stderr(err_fd, tail);
    if (err_fd >= 0) ::close(err_fd);
    if (pfd >= 0) ::close(pfd);
    return st;
  };
  for (;;) {
    pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) return done(status);
    if (r < 0 && errno != EINTR) return done(0);
    double now = now_mono();
    if (!timed_out && now >= deadline) {
      timed_out = true;
      ::kill(-child, SIGTERM);
      kill_at = now + 2;
    } else if (timed_out && kill_at > 0 && now >= kill_at) {
      ::kill(-child, SIGKILL);
      kill_at = 0;
    }
    double wait = timed_out ? 0.1 : std::min(deadline - now, 1.0);
    if (wait < 0.001) wait = 0.001;
    if (err_fd >= 0) {
      // The client's end wakes us through its pidfd; without one, a tick.
      if (pfd < 0) wait = std::min(wait, 0.05);
      struct pollfd p[2] = {{err_fd, POLLIN, 0}, {pfd, POLLIN, 0}};
      if (::poll(p, 2, static_cast<int>(wait * 1000) + 1) > 0 && p[0].revents)
        pump_stderr(err_fd, tail);
      continue;
    }
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
    ::sigtimedwait(&chld, nullptr, &ts);
  }
}

// The watcher: detached from the pass (setsid), starts the client and reports
// how it ended. `report` goes back to the pass; it is closed once the client
// has been executed. The client holds the guard's lock too, and is its
// recorded holder while it runs.
[[noreturn]] void watch(const BackgroundJob& job, std::vector<char*>& av,
                        std::vector<char*>& ev, int report, int guard_fd) {
  int devnull = ::open("/dev/null", O_RDONLY);
  if (devnull >= 0) {
    ::dup2(devnull, 0);
    if (devnull != 0) ::close(devnull);
  }
  ::signal(SIGCHLD, SIG_DFL);  // an inherited SIG_IGN would reap the client for us
  sigset_t chld, old;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, &old);
  int mine[2], errp[2];
  if (::pipe2(mine, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0) {
    send_errno(report, errno);
    ::_exit(1);
  }
  pid_t c = ::fork();
  if (c < 0) {
    send_errno(report, errno);
    ::_exit(1);
  }
  if (c == 0) {
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::setpgid(0, 0);
    ::dup2(errp[1], 2);  // "2>&1", through us: its last line ends our line
    if (guard_fd >= 0) ::fcntl(guard_fd, F_SETFD, 0);
    ::execve(av[0], av.data(), ev.data());
    int e = errno;
    send_errno(report, e);
    send_errno(mine[1], e);
    ::_exit(127);
  }
  ::setpgid(c, c);
  record_guard_holder(guard_fd, c);
  ::close(report);
  ::close(mine[1]);
  ::close(errp[1]);
  ::fcntl(errp[0], F_SETFL, O_NONBLOCK);
  int exec_err = receive_errno(mine[0]);
  ::close(mine[0]);
  bool timed_out = false;
  LineTail tail;
  int status = wait_with_limit(c, job.limit_s, chld, errp[0], tail, timed_out);
  clear_guard_holder(guard_fd);
  if (exec_err != 0) ::_exit(0);  // the pass has logged it
  const std::string why = stderr_note(tail.result());
  const std::string said = why.empty() ? "" : ": " + why;
  if (timed_out) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", job.limit_s);
    watch_log("ERROR: " + job.who + ": still running after " + buf + " s, stopped" + said);
  } else if (WIFSIGNALED(status)) {
    watch_log("ERROR: " + job.who + ": ended by signal " + std::to_string(WTERMSIG(status)) +
              said);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    // The form of the client's status line in tqgather.
    watch_log("ERROR: " + job.who + ":  ( " + std::to_string(WEXITSTATUS(status)) + " )" + said);
  }
  long long after = size_of(job.month_file);
  if (after <= job.size_before || after < 0)
    watch_log("ERROR: got empty data record from " + job.month_file);
  ::_exit(0);
}

}  // namespace

StartOutcome start_background(const BackgroundJob& job, int guard_fd) {
  StartOutcome out;
  if (job.argv.empty()) {
    out.err = ENOENT;
    if (guard_fd >= 0) ::close(guard_fd);
    return out;
  }
  std::vector<char*> av, ev;
  for (const auto& a : job.argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : job.env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    out.err = errno;
    if (guard_fd >= 0) ::close(guard_fd);
    return out;
  }
  std::fflush(nullptr);
  pid_t a = ::fork();
  if (a < 0) {
    out.err = errno;
    ::close(report[0]);
    ::close(report[1]);
    if (guard_fd >= 0) ::close(guard_fd);
    return out;
  }
  if (a == 0) {
    // Detach: the watcher is re-parented to init and never becomes our
    // zombie; the pass waits only for this short-lived middle process.
    ::close(report[0]);
    // The watcher outlives the pass: neither the pass's run file nor its
    // lock is its to keep or remove, and a signal to it ends it alone.
    Log::get().disown_pass();
    default_signals();
    ::setsid();
    pid_t w = ::fork();
    if (w < 0) {
      send_errno(report[1], errno);
      ::_exit(1);
    }
    if (w > 0) ::_exit(0);
    watch(job, av, ev, report[1], guard_fd);  // keeps the guard's lock until the job ends
  }
  ::close(report[1]);
  if (guard_fd >= 0) ::close(guard_fd);  // the watcher's copy holds the lock
  int status = 0;
  while (::waitpid(a, &status, 0) < 0 && errno == EINTR) {
  }
  out.err = receive_errno(report[0]);
  ::close(report[0]);
  out.started = out.err == 0;
  return out;
}

}  // namespace tq
