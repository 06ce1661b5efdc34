#include "gather/core/background.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
  if (l.fd >= 0) g.result = GuardResult::Taken;
  else if (l.busy) g.result = GuardResult::Busy;
  return g;
}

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

// Waits for the client, stopping its process group once the limit is past.
// Returns the wait status; `timed_out` tells whether it had to be stopped.
int wait_with_limit(pid_t child, double limit_s, const sigset_t& chld, bool& timed_out) {
  timed_out = false;
  const double deadline = now_mono() + limit_s;
  double kill_at = 0;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) return status;
    if (r < 0 && errno != EINTR) return 0;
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
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
    ::sigtimedwait(&chld, nullptr, &ts);
  }
}

// The watcher: detached from the pass (setsid), starts the client and reports
// how it ended. `report` goes back to the pass; it is closed once the client
// has been executed.
[[noreturn]] void watch(const BackgroundJob& job, std::vector<char*>& av,
                        std::vector<char*>& ev, int report) {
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
  int mine[2];
  if (::pipe2(mine, O_CLOEXEC) != 0) {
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
    ::dup2(1, 2);  // "2>&1"
    ::execve(av[0], av.data(), ev.data());
    int e = errno;
    send_errno(report, e);
    send_errno(mine[1], e);
    ::_exit(127);
  }
  ::setpgid(c, c);
  ::close(report);
  ::close(mine[1]);
  int exec_err = receive_errno(mine[0]);
  ::close(mine[0]);
  bool timed_out = false;
  int status = wait_with_limit(c, job.limit_s, chld, timed_out);
  if (exec_err != 0) ::_exit(0);  // the pass has logged it
  if (timed_out) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", job.limit_s);
    watch_log("ERROR: " + job.who + ": still running after " + buf + " s, stopped");
  } else if (WIFSIGNALED(status)) {
    watch_log("ERROR: " + job.who + ": ended by signal " + std::to_string(WTERMSIG(status)));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    // The form of the client's status line in tqgather.
    watch_log("ERROR: " + job.who + ":  ( " + std::to_string(WEXITSTATUS(status)) + " )");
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
    watch(job, av, ev, report[1]);  // keeps the guard's lock until the job ends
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
