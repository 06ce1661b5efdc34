#include "gather/core/background.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/fd.h"
#include "common/flagdir/flagdir.h"
#include "common/flagdir/flagnames.h"
#include "common/flagdir/lockholders.h"
#include "common/flagdir/passrun.h"
#include "common/log/log.h"
#include "common/proc/proc.h"
#include "common/proc/record.h"
#include "common/text/numbers.h"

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

std::string guarded_database(const std::string& host, const std::string& service) {
  return host + " " + service;
}

bool guard_database(const std::string& flagdir, const std::string& host,
                    const std::string& service, Guard& guard) {
  const std::string sec = host + ":" + service;
  const std::string path = sampling_guard_path(flagdir, host, service);
  guard = take_sampling_guard(path, guarded_database(host, service));
  if (!guard.replaced.empty()) logmessage(guard.replaced);
  if (guard.result == GuardResult::Busy && !guard.unproven.empty()) {
    guard.fd.reset();
    Log::get().note_failure("a database guard could not be taken", path);
    logmessage(unproven_holder_error(path, guard.unproven, "[" + sec + "] is not started"));
    return false;
  }
  if (guard.result == GuardResult::Busy) {
    guard.fd.reset();
    logmessage("ERROR: the sampling of [" + sec +
               "] started by an earlier pass is still running; not started again");
    return false;
  }
  if (guard.result == GuardResult::Failed) {
    // Unlike a sampling still running, this one will not go away by itself.
    Log::get().note_failure("a database guard could not be taken", path);
    const std::string why =
        guard.refused.empty() ? "could not lock " + path + ": " + errno_text(guard.err)
                              : guard.refused;
    logmessage("ERROR: " + why + "; [" + sec + "] not started");
    return false;
  }
  return true;
}

namespace {

// A guard's record: a process that init (pid 1) never is.
std::optional<ProcessRecord> guard_record(int fd, int& err) {
  std::optional<ProcessRecord> r = read_process_record(fd, err);
  if (r && r->pid == 1) r.reset();
  return r;
}

// The client that a guard's record names, which holds the guard across its
// exec: a process of ours that may be set-user-ID, whose open files cannot
// be read, and whose group alone, with it, proves a running sampling.
RecordedClient recorded_client(int fd) {
  int err = 0;
  const std::optional<ProcessRecord> r = guard_record(fd, err);
  if (!r) return {.guard = true};
  return {true, r->pid, r->start};
}

}  // namespace

Guard take_sampling_guard(const std::string& path, const std::string& db) {
  // Someone else's file could be held locked to keep our samplings out, and
  // could name anyone as its holder.
  FileLock l = lock_file_now(path, O_RDWR, 0600, &recorded_client);
  Guard g;
  g.fd = std::move(l.fd);
  g.err = l.err;
  g.refused = l.refused;
  g.db = db;
  g.replaced = l.replaced;
  g.unproven = l.unproven;
  if (l.busy) {
    g.result = GuardResult::Busy;
  } else if (g.fd.valid()) {
    g.result = GuardResult::Taken;
    // Whoever it named holds the lock no more.
    clear_guard_holder(g.fd.get());
  }
  return g;
}

void record_guard_holder(int guard_fd, int pid, const std::string& db, double limit) {
  const unsigned long long start = process_start_time(pid);
  if (guard_fd < 0 || start == 0) return;
  // The limit last, as readers of the older record skip it.
  const std::string text = process_record(pid, start, {db, fmt_g15(limit)});
  if (::ftruncate(guard_fd, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(guard_fd, text.data(), text.size(), 0);
  }
}

void clear_guard_holder(int guard_fd) {
  if (guard_fd >= 0) {
    [[maybe_unused]] int cut = ::ftruncate(guard_fd, 0);
  }
}

namespace {

struct Recorded {
  pid_t pid = 0;
  unsigned long long start = 0;
  std::optional<double> limit;  // none in an older record
};

// The holder that the guard's record names, with its start time; nullopt
// and `why` when it names none, or names it for another database than `db`.
std::optional<Recorded> recorded_holder(int fd, const std::string& db, std::string& why) {
  int err = 0;
  const std::optional<ProcessRecord> rec = guard_record(fd, err);
  if (!rec || rec->start == 0) {
    struct stat st {};
    const bool empty = !rec && ::fstat(fd, &st) == 0 && st.st_size == 0;
    why = err != 0 ? "its record cannot be read: " + errno_text(err)
          : empty  ? "no holder is recorded"
                   : "its record names no pid with its start time";
    return std::nullopt;
  }
  const std::vector<std::string>& w = rec->words;
  const std::string named = w.size() >= 2 ? w[0] + " " + w[1] : "";
  if (named != db) {
    why = w.size() >= 2 ? "its record names another database, [" + w[0] + ":" + w[1] + "]"
                        : "its record names no database";
    return std::nullopt;
  }
  Recorded r{rec->pid, rec->start, std::nullopt};
  if (w.size() >= 3) {
    char* end = nullptr;
    const double l = std::strtod(w[2].c_str(), &end);
    // Anything else is no limit of ours: today's stands for it.
    if (*end == '\0' && std::isfinite(l) && l > 0) r.limit = l;
  }
  return r;
}

bool has_ended(int pidfd) {
  struct pollfd p {pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

int signal_through(int pidfd, int sig) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0 ? 0 : errno;
}

}  // namespace

std::optional<RecordedTime> recorded_holder_time(const Guard& guard, double todays_limit) {
  std::string why;
  const auto holder = recorded_holder(guard.fd.get(), guard.db, why);
  if (!holder || process_start_time(holder->pid) != holder->start) return std::nullopt;
  // Start times count clock ticks since boot, suspended time included.
  struct timespec now {};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return RecordedTime{static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 -
                          static_cast<double>(holder->start) / ticks,
                      holder->limit.value_or(todays_limit)};
}

HolderOutcome end_proven_holder(Guard& guard) {
  HolderOutcome out;
  struct stat st {};
  if (guard.result != GuardResult::Busy || ::fstat(guard.fd.get(), &st) != 0 ||
      !own_regular(st)) {
    out.why = "the guard file is no file of ours";
    return out;
  }
  if (st.st_nlink != 1) {
    out.why = "the guard file has " + std::to_string(st.st_nlink) + " links";
    return out;
  }
  const auto holder = recorded_holder(guard.fd.get(), guard.db, out.why);
  if (!holder) return out;
  const pid_t p = holder->pid;
  const unsigned long long start = holder->start;
  out.pid = p;
  const std::string named = "pid " + std::to_string(p);
  // Opened before the checks, the pidfd refers to the process that they
  // prove to be the holder, whatever later takes its pid; while it runs,
  // its group id is its own pid, nobody else's.
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, p, 0)));
  const int pfd = pidfd.get();
  if (pfd < 0) {
    out.why = named + (errno == ESRCH ? " has ended" : ": " + errno_text(errno));
    return out;
  }
  auto finish = [&](HolderEnd end, const std::string& why = "") {
    out.end = end;
    out.why = why;
    return out;
  };
  // "" when /proc/<pid> shows the holder: the record's process, leading its
  // group and holding this very file's lock now.
  auto disproof = [&]() -> std::string {
    const unsigned long long now_start = process_start_time(p);
    if (now_start == 0) return named + " has ended";
    if (now_start != start) return named + " is another process now";
    if (::getpgid(p) != p) return named + " leads no process group";
    return holds_lock(p, st.st_dev, st.st_ino);
  };
  if (std::string why = disproof(); !why.empty()) return finish(HolderEnd::Unproven, why);
  // Let go of meanwhile: nobody to end.
  if (::flock(guard.fd.get(), LOCK_EX | LOCK_NB) == 0) {
    guard.result = GuardResult::Taken;
    clear_guard_holder(guard.fd.get());
    return finish(HolderEnd::Released);
  }
  // Running after the checks, so /proc/<pid> showed that very process.
  if (has_ended(pfd)) return finish(HolderEnd::Gone);
  // Stopped, it cannot end or be reaped by itself: until its group is
  // signalled, its pid and so its group's number stay its own.
  if (const int e = signal_through(pfd, SIGSTOP); e != 0)
    return e == ESRCH ? finish(HolderEnd::Gone) : finish(HolderEnd::Refused, errno_text(e));
  if (std::string why = disproof(); !why.empty() || has_ended(pfd)) {
    signal_through(pfd, SIGCONT);
    return has_ended(pfd) ? finish(HolderEnd::Gone) : finish(HolderEnd::Unproven, why);
  }
  const bool group_sent = ::kill(-p, SIGKILL) == 0;
  const int err = group_sent ? 0 : errno;
  // The leader itself, whatever the group's signal met.
  const bool sent = signal_through(pfd, SIGKILL) == 0;
  if (sent || group_sent) return finish(HolderEnd::Ended);
  return err == ESRCH ? finish(HolderEnd::Gone) : finish(HolderEnd::Refused, errno_text(err));
}

RunOptions client_run_options(const std::string& who, double limit,
                              const std::vector<std::string>& env, int guard_fd,
                              const std::string& db, std::function<void(int)> started) {
  RunOptions ro;
  ro.stderr_to = ErrRoute::joined_to_our_output(who);
  ro.timeout_s = limit;
  ro.env = &env;
  // The lock lives as long as the client does, also past a killed pass.
  ro.keep_fd = guard_fd;
  ro.on_start = [guard_fd, db, limit, started = std::move(started)](int pid) {
    record_guard_holder(guard_fd, pid, db, limit);
    if (started) started(pid);
  };
  return ro;
}

namespace {
std::atomic<int> g_running_client_guard{-1};
}  // namespace

void set_guard_of_running_client(int guard_fd) { g_running_client_guard = guard_fd; }

void clear_guard_of_running_client_on_signal() { clear_guard_holder(g_running_client_guard); }

namespace {

// The watcher's log line. Unlike logmessage it never ends the process (the
// job would lose its watcher) and never removes a run file (by now it may
// belong to a later pass).
void watch_log(const LineText& text) {
  const Log& log = Log::get();
  if (log.file == "-") {
    write_all(1, log.undated_line(text));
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

// What the watcher logs of a client's run that ended.
void log_end(const BackgroundJob& job, const RunResult& r) {
  // What it left running (a procedure's "tqdbrrd ... &") had until its limit.
  if (r.left_ended > 0) watch_log(left_running_warning(job.who, r.left_ended, job.limit_s));
  const std::string why = stderr_note(r.stderr_last);
  const std::string said = why.empty() ? "" : ": " + why;
  const int status = r.wait_status;
  if (r.timed_out) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", job.limit_s);
    // Refused, the signal left it running: it was waited for to its end.
    const std::string end = r.kill_err == 0
                                ? ", stopped"
                                : "; the signal to stop it was refused: " + errno_text(r.kill_err);
    watch_log("ERROR: " + job.who + ": still running after " + buf + " s" + end + said);
  } else if (r.wait_err != 0) {
    watch_log("ERROR: " + job.who + ": " + r.end_text() + said);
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
}

// The watcher, detached from the pass: starts the client and reports how
// it ended. `started` goes back to the pass once the client has been
// executed (or could not be). The client holds the guard's lock too, and
// is its recorded holder while it runs; then the watcher, until its lines
// are logged. Past that the job holds no guard: a client's helper that
// kept the client's descriptors, in a session of its own or not, is none
// of the job's and keeps no later pass out.
void watch(const BackgroundJob& job, int guard_fd, const std::function<void(int)>& started) {
  // The pass's run file and lock are not the watcher's to keep or remove.
  PassRun::get().disown();
  // Other jobs share our standard output: each line whole and within
  // PIPE_BUF, and all within the bound. Its last line ends our line.
  const RunResult r = run_command(
      job.argv, client_run_options(job.who, job.limit_s, job.env, guard_fd, job.db,
                                   [&](int) { started(0); }));
  if (!r.started) {
    clear_guard_holder(guard_fd);
    started(r.err);  // the pass logs it
    return;
  }
  record_guard_holder(guard_fd, static_cast<int>(::getpid()), job.db, job.limit_s);
  log_end(job, r);
  clear_guard_holder(guard_fd);
  ::close(guard_fd);
}

}  // namespace

StartOutcome start_background(const BackgroundJob& job, Fd guard) {
  StartOutcome out;
  if (job.argv.empty()) {
    out.err = ENOENT;
  } else {
    out.err = start_detached(
        [&](const std::function<void(int)>& started) { watch(job, guard.get(), started); });
    out.started = out.err == 0;
  }
  // The watcher's copy holds the lock; ours goes with `guard`.
  return out;
}

}  // namespace tq
