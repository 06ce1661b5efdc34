#include "common/proc/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/fd.h"
#include "common/log/log.h"
#include "common/proc/groupfollow.h"
#include "common/text/numbers.h"
#include "common/text/text.h"

extern char** environ;

namespace tq {

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

// The search path of an environment; without a PATH entry the system's
// default path, as execvp takes it.
static std::string search_path(const std::vector<std::string>& env) {
  static const std::string prefix = "PATH=";
  const std::string* found = nullptr;
  for (const auto& e : env)
    if (e.compare(0, prefix.size(), prefix) == 0) found = &e;
  if (found) return found->substr(prefix.size());
  return default_path();
}

std::string default_path() {
  size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string p(n, '\0');
  ::confstr(_CS_PATH, p.data(), n);
  p.resize(n - 1);
  return p;
}

std::string find_in_path(const std::string& prog, const std::string& path) {
  if (prog.find('/') != std::string::npos) return prog;
  size_t b = 0;
  while (b <= path.size()) {
    size_t e = path.find(':', b);
    if (e == std::string::npos) e = path.size();
    // An empty entry is the current directory.
    std::string cand = e > b ? path.substr(b, e - b) : std::string(".");
    cand += '/';
    cand += prog;
    struct stat st {};
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(cand.c_str(), X_OK) == 0)
      return cand;
    b = e + 1;
  }
  return {};
}

namespace {
// The program path and the NULL-terminated vectors execve wants; the
// strings stay owned by the caller.
struct ExecVectors {
  std::string prog;
  std::vector<char*> av, ev;
  ExecVectors(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    prog = find_in_path(argv[0], search_path(env));
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
  }
};

// Standard error on its way through: passed on within its bound (as it
// comes, or as lines of ours), its last line kept.
struct ErrPipe {
  Fd fd;
  std::optional<ErrPassOn> pass;
  bool finish_on_close = true;
  LineTail tail;
  ~ErrPipe() { close(); }
  // One read; false at end of file or error (the pipe is closed then).
  bool pump() {
    char buf[65536];
    ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (got <= 0) {
      close();
      return false;
    }
    const std::string_view piece(buf, static_cast<size_t>(got));
    pass->take(piece);
    tail.take(piece);
    return true;
  }
  void drain() {
    while (fd.valid()) {
      struct pollfd p {fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      if (!pump()) break;
    }
    close();
  }
  void close() {
    if (!fd.valid()) return;
    fd.reset();
    if (finish_on_close) pass->finish();
  }
};

// What a run reads as it comes: the child's standard output where it is
// read through us, and its standard error where it passes through us.
struct Reading {
  int out = -1;  // the output pipe until its end of file; -1: none
  ErrPipe* err = nullptr;
  const OutputReader* reader = nullptr;
  bool stopped = false;  // the reader's stop said so

  // Waits up to `wait_ms` (-1: no limit) for the pipes and for `also` (-1:
  // nothing more), and reads what came; true when `also` is ready.
  bool wait(int also, int wait_ms) {
    const bool err_open = err && err->fd.valid();
    struct pollfd p[3] = {
        {out, POLLIN, 0}, {err_open ? err->fd.get() : -1, POLLIN, 0}, {also, POLLIN, 0}};
    const int n = ::poll(p, 3, wait_ms);
    if (n < 0 && errno != EINTR) close_all();
    if (n <= 0) return false;
    if (p[1].revents) err->pump();
    if (p[0].revents) read_once();
    return p[2].revents != 0;
  }
  // What the pipes hold now, without waiting for more.
  void drain() {
    while (out >= 0 && !stopped) {
      struct pollfd p {out, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      read_once();
    }
    out = -1;
    if (err) err->drain();
  }
  void close_all() {
    out = -1;
    if (err) err->close();
  }

 private:
  void read_once() {
    char buf[65536];
    const ssize_t got = ::read(out, buf, sizeof buf);
    if (got > 0) {
      reader->take(std::string_view(buf, static_cast<size_t>(got)));
      if (reader->stop && reader->stop()) {
        stopped = true;
        out = -1;
      }
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      out = -1;
    }
  }
};

// Ended: a zombie, not reaped. Gone: the kernel reaped it for us (SIGCHLD
// ignored): its status is lost, and its pid may be anyone's by now.
enum class ChildEnd { Running, Ended, Gone, Deadline, Stopped };

// Whether the child has ended, without reaping it.
ChildEnd child_state(pid_t pid) {
  siginfo_t si {};
  const int w = ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT);
  if (w == 0) return si.si_pid == pid ? ChildEnd::Ended : ChildEnd::Running;
  return errno == ECHILD ? ChildEnd::Gone : ChildEnd::Running;
}

// Reads what the child writes until it has ended (it is not reaped here),
// the deadline (0: none) has passed, or the reader has all it wanted.
ChildEnd follow_child(Reading& rd, pid_t pid, double deadline) {
  // Ready once the child has ended: the wait wakes at the exit itself
  // instead of on a polling tick.
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    if (const ChildEnd now = child_state(pid); now != ChildEnd::Running) return now;
    int wait_ms = -1;
    if (deadline > 0) {
      const double left = deadline - now_mono();
      if (left <= 0) return ChildEnd::Deadline;
      wait_ms = poll_ms(left);
    }
    if (!pidfd.valid() && (wait_ms < 0 || wait_ms > 20)) wait_ms = 20;
    rd.wait(pidfd.get(), wait_ms);
    if (rd.stopped) return ChildEnd::Stopped;
  }
}

// The child being waited for, for the signal handler.
std::atomic<pid_t> g_child{0};
void (*g_cleanup)() = nullptr;

extern "C" void end_on_signal(int sig) {
  int saved = errno;
  pid_t c = g_child.load();
  // Its whole group goes, as a child past its limit does.
  if (c > 0) ::kill(-c, SIGKILL);
  if (g_cleanup) g_cleanup();
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered when the handler returns: we end by this signal
  errno = saved;
}

// The pipes a run reads: the child's standard output where it is read as
// it comes, its standard error where it passes through us.
struct Streams {
  Fd out_read, out_write;
  ErrPipe err;  // the read end
  Fd err_write;
};

// Opens what `opt` asks for: 0, or the errno of what failed. `program`
// names the command where its standard error passes on as it is.
int open_streams(const RunOptions& opt, const std::string& program, Streams& s) {
  int p[2];
  if (opt.output || opt.stderr_to.kind() == ErrRoute::Kind::JoinedOurOutput) {
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    s.out_read.reset(p[0]);
    s.out_write.reset(p[1]);
  }
  const ErrRoute& route = opt.stderr_to;
  if (route.through_us()) {
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    s.err.fd.reset(p[0]);
    s.err_write.reset(p[1]);
    ::fcntl(p[0], F_SETFL, O_NONBLOCK);
    const std::string& name = route.text().empty() ? program : route.text();
    if (route.kind() == ErrRoute::Kind::Lines)
      s.err.pass.emplace(ErrPassOn::as_lines(route.text()));
    else if (route.kind() == ErrRoute::Kind::JoinedOurOutput)
      s.err.pass.emplace(ErrPassOn::as_lines(name, 1, "output"));
    else
      s.err.pass.emplace(ErrPassOn::as_bytes(1, name));
    // Standard output may still come once standard error has ended.
    s.err.finish_on_close = route.kind() != ErrRoute::Kind::JoinedOurOutput;
  }
  return 0;
}

// posix_spawn (clone with a shared address space) costs far less than a
// fork of the whole process, and reports exec failures itself. The child
// reads /dev/null, writes where `s` says, and starts with the default
// actions and no signal blocked. Gives 0 or posix_spawn's error.
int spawn_child(const ExecVectors& x, const RunOptions& opt, const Streams& s, pid_t& pid) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (s.out_write.valid()) posix_spawn_file_actions_adddup2(&fa, s.out_write.get(), 1);
  // dup2 onto itself clears close-on-exec in the child alone.
  if (opt.keep_fd >= 0) posix_spawn_file_actions_adddup2(&fa, opt.keep_fd, opt.keep_fd);
  if (s.err_write.valid())
    posix_spawn_file_actions_adddup2(&fa, s.err_write.get(), 2);
  else if (opt.stderr_to.kind() == ErrRoute::Kind::WithOutput)
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // A session of its own, without a controlling terminal: a remote shell
  // that wants to ask something fails at once instead of stopping until
  // its time limit; the session's group is killed as a whole.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  int rc;
  {
    // The handler never misses a child that is already running.
    EndSignalsHeld start;
    rc = posix_spawn(&pid, x.prog.c_str(), &fa, &attr, x.av.data(), x.ev.data());
    if (rc == 0) g_child = pid;
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Ends the group of a child past its limit, or whose reader has all it
// wanted, with SIGKILL at once: the one way this program ends a child. No
// command run here keeps state that a SIGTERM would let it save (a killed
// client's record is never stored), and a child that ignores or hangs in
// its SIGTERM handler would hold the pass, the job or the request past the
// limit by however long the grace is. Then waits for it to end (refused,
// the signal left it running: it is waited for to its end).
void end_child(pid_t pid, const Adopting& adopting, RunResult& r) {
  const bool group_sent = ::kill(-pid, SIGKILL) == 0;
  const bool sent = ::kill(pid, SIGKILL) == 0;
  if (!sent && !group_sent) r.kill_err = errno;
  siginfo_t si {};
  while (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  settle_group(pid, adopting);
}

// Reaps the ended child, then every process of its group that came to us
// and has ended. Only while the ending signals are held is it reaped and
// taken from the handler, so that the handler never signals a group whose
// number a new process may have taken. Gives the wait status; a status
// that cannot be read leaves its errno in r.wait_err.
int reap(pid_t pid, RunResult& r) {
  int status = 0;
  EndSignalsHeld held;
  int got;
  while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // Reaped by the kernel (SIGCHLD ignored): its status is lost.
  if (got < 0) r.wait_err = errno;
  g_child = 0;
  reap_members(pid);
  return status;
}

// How every run ends, whatever ended its child, in one order. A child
// past its limit, or whose reader has all it wanted, is ended with its
// group first (the caller has all it wanted: the child goes as a late one
// does). What is left running in its group may then run until `until`,
// its output still read (for an ended child, the moment its end takes).
// Then the child is reaped: reaped while nothing else is in its group, it
// takes the group with it, so that no process can join it after; one of
// its session that joined just before keeps it, and is followed as the
// rest was. A child the kernel reaped for us left a group number that is
// no longer its own: nothing of that group is followed or signalled.
int close_run(Reading& rd, pid_t pid, ChildEnd end, double until, const Adopting& adopting,
              RunResult& r) {
  if (end == ChildEnd::Deadline || end == ChildEnd::Stopped) {
    r.timed_out = end == ChildEnd::Deadline;
    r.stopped = end == ChildEnd::Stopped;
    end_child(pid, adopting, r);
    until = 0;
  }
  const auto read_for = [&rd](int ms) {
    // A reader that has all it wanted reads no more.
    if (rd.stopped) rd.close_all();
    rd.wait(-1, ms);
  };
  const bool ours = end != ChildEnd::Gone;
  if (ours) r.left_ended = follow_group(pid, until, adopting, true, read_for);
  const int status = reap(pid, r);
  if (ours) {
    r.left_ended += follow_group(pid, until, adopting, false, read_for);
    reap_members(pid);
  }
  rd.drain();
  return status;
}

// A run that never started, with the reason, recorded as such.
RunResult not_started(int err) {
  note_if_machine_fault(err);
  RunResult r;
  r.err = err;
  Log::get().error_status = 1;
  return r;
}

// A child that ran and was reaped with `status`, recorded as such.
void ended(RunResult& r, int status) {
  r.started = true;
  r.wait_status = status;
  if (r.wait_err != 0) {
    // Neither an exit nor a signal: a failure that says why.
  } else if (WIFEXITED(status)) {
    r.exited = true;
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  Log::get().error_status = r.exited && r.exit_code != 0 ? r.exit_code : 1;
}
}  // namespace

RunResult run_command(const std::vector<std::string>& argv, const RunOptions& opt) {
  if (argv.empty()) return not_started(ENOENT);
  const std::vector<std::string> env = opt.env ? *opt.env : current_environment();
  const ExecVectors x(argv, env);
  if (x.prog.empty()) return not_started(ENOENT);
  Streams s;
  if (int e = open_streams(opt, argv.front(), s)) return not_started(e);
  std::fflush(nullptr);
  const Adopting adopting(opt.adopt);
  pid_t pid = -1;
  const int rc = spawn_child(x, opt, s, pid);
  // The child's ends are the child's alone: end of file comes when it ends.
  s.err_write.reset();
  s.out_write.reset();
  if (rc != 0) return not_started(rc);

  if (opt.on_start) opt.on_start(static_cast<int>(pid));
  RunResult r;
  const double deadline = opt.timeout_s > 0 ? now_mono() + opt.timeout_s : 0;
  // Joined: the child's standard output takes the way of its standard
  // error, as a stream of its own.
  std::optional<OutputReader> joined;
  if (opt.stderr_to.kind() == ErrRoute::Kind::JoinedOurOutput)
    joined = OutputReader{.take = [&s](std::string_view piece) { s.err.pass->take(piece, 1); }};
  Reading rd{.out = s.out_read.get(),
             .err = s.err.fd.valid() ? &s.err : nullptr,
             .reader = joined ? &*joined : opt.output ? &*opt.output : nullptr};
  const ChildEnd end = follow_child(rd, pid, deadline);
  // What it left running in its group may finish within the limit.
  const double until = deadline > 0 ? deadline : now_mono() + kOutputGrace;
  const int status = close_run(rd, pid, end, until, adopting, r);
  s.out_read.reset();
  s.err.drain();
  if (s.err.pass) s.err.pass->finish();
  r.stderr_last = s.err.tail.result();
  ended(r, status);
  return r;
}

LineText left_running_warning(const LineText& who, int ended, double limit_s) {
  return "WARNING: " + who +
         ": what it left running in its process group kept it waiting to its limit of " +
         fmt_g15(limit_s) + " s; ended " + std::to_string(ended) +
         (ended == 1 ? " process" : " processes");
}

namespace {
// Writes the errno of a start that failed where start_detached waits for
// it; 0 only closes.
void report_start(int& fd, int err) {
  if (fd < 0) return;
  if (err != 0) {
    [[maybe_unused]] ssize_t n = ::write(fd, &err, sizeof err);
  }
  ::close(fd);
  fd = -1;
}

// What the detached process reported: 0 once every writer has closed the
// pipe without a word.
int receive_errno(int fd) {
  int e = 0;
  ssize_t got;
  while ((got = ::read(fd, &e, sizeof e)) < 0 && errno == EINTR) {
  }
  return got == static_cast<ssize_t>(sizeof e) ? e : 0;
}

[[noreturn]] void run_detached(
    const std::function<void(const std::function<void(int)>& started)>& body, int report) {
  // Ours is the default action of every ending signal, held back until
  // now: a signal here ends this process alone, never with the cleanup of
  // the program it was forked from. An inherited SIG_IGN of SIGCHLD would
  // reap our children for us.
  default_signals();
  // Still a process of ours: a reader gone away or a file past the size
  // limit fails that write, and the job's end is still logged.
  ignore_write_signals();
  ::signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (int devnull = ::open("/dev/null", O_RDONLY); devnull >= 0) {
    ::dup2(devnull, 0);
    if (devnull != 0) ::close(devnull);
  }
  body([&report](int err) { report_start(report, err); });
  report_start(report, 0);
  ::_exit(0);
}
}  // namespace

int start_detached(const std::function<void(const std::function<void(int)>& started)>& body) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  std::fflush(nullptr);
  pid_t middle;
  int err = 0;
  {
    // No handler of ours runs in the processes forked off here.
    EndSignalsHeld held;
    middle = ::fork();
    if (middle < 0) err = errno;
    if (middle == 0) {
      ::close(report[0]);
      // The detached process is re-parented to init and never becomes our
      // zombie; we wait only for this short-lived middle one.
      ::setsid();
      const pid_t detached = ::fork();
      if (detached == 0) run_detached(body, report[1]);
      if (detached < 0) report_start(report[1], errno);
      ::_exit(0);
    }
  }
  ::close(report[1]);
  if (middle > 0) {
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    err = receive_errno(report[0]);
  }
  ::close(report[0]);
  note_if_machine_fault(err);
  return err;
}

void note_if_machine_fault(int err) {
  if (err == EMFILE || err == ENFILE || err == EAGAIN || err == ENOMEM)
    Log::get().note_failure("a command could not be started: " + errno_text(err));
}

void LineTail::take(std::string_view piece) {
  for (char c : piece) {
    if (c == '\n') {
      if (!cur_.empty() && cur_.back() == '\r') cur_.pop_back();
      if (!cur_.empty()) last_.swap(cur_);
      cur_.clear();
    } else if (cur_.size() < kKeep) {
      cur_ += c;
    }
  }
}

std::string stderr_note(const std::string& last_line) {
  return shown(last_line, 200);
}

EndSignalsHeld::EndSignalsHeld() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : kEndSignals) sigaddset(&s, sig);
  ::sigprocmask(SIG_BLOCK, &s, &old_);
}

EndSignalsHeld::~EndSignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

void end_children_on_signals(void (*cleanup)(), bool closed_output) {
  g_cleanup = cleanup;
  struct sigaction sa {};
  sa.sa_handler = end_on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kEndSignals)
    if (sig != SIGPIPE || closed_output) ::sigaction(sig, &sa, nullptr);
}

std::string RunResult::end_text() const {
  if (wait_err != 0) return "its exit status could not be read: " + errno_text(wait_err);
  if (exited) return exit_code == 0 ? "" : "exit status " + std::to_string(exit_code);
  return "killed by signal " + std::to_string(signal);
}

void default_signals() {
  g_cleanup = nullptr;
  for (int sig : kEndSignals) ::signal(sig, SIG_DFL);
}


std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (1u << 20)) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string proc_stat_fields(long pid) {
  const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos ? "" : stat.substr(paren + 1);
}

unsigned long long process_start_time(int pid) {
  const std::string fields = proc_stat_fields(pid);
  const char* p = fields.c_str();
  for (int field = 3; field < 22; ++field) {  // to the blank before field 22
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
    if (!*p) return 0;
  }
  char* end = nullptr;
  const unsigned long long start = std::strtoull(p, &end, 10);
  return end != p ? start : 0;
}

}  // namespace tq
