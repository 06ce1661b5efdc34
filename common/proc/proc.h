// Running child programs from argument vectors: no shell, stdin from
// /dev/null, own session (no controlling terminal), optional time limit.
// Only this file starts processes.
#pragma once
#include <signal.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log/log.h"
#include "common/proc/errlines.h"
#include "common/proc/start_signals.h"

namespace tq {

// A child's standard output read through a pipe as it comes, instead of
// going where ours goes. Reading ends at end of file, at the time limit, or
// once the child has ended and nothing of its process group runs any more.
struct OutputReader {
  // Each piece as it is read (nothing is kept in RunResult).
  std::function<void(std::string_view)> take;
  // Asked after each piece; true ends the reading there and the child is
  // killed (its whole group).
  std::function<bool()> stop = nullptr;
};

// Where a child's standard error goes: one way of the five, so that a run
// cannot ask for two at once. The ways through us keep its last line in
// RunResult::stderr_last, so that a failure can say why, and pass at most
// kMaxErrPassed bytes of one run on, then one line that says what was left
// out (see ErrPassOn); it is read for as long as the standard output is.
class ErrRoute {
 public:
  enum class Kind { Ours, WithOutput, Lines, OurOutput, JoinedOurOutput };
  // Where ours goes, as it is.
  ErrRoute() = default;
  // Where the child's standard output goes: "2>&1" as a dup2.
  static ErrRoute with_output() { return ErrRoute(Kind::WithOutput, {}); }
  // Through us, each line as a line of this program's own on standard
  // error (Log::to_stderr), after "<label>: " unless the label is empty:
  // dated, escaped, cut at kMaxErrLine bytes with a mark.
  static ErrRoute as_lines(std::string label) { return ErrRoute(Kind::Lines, std::move(label)); }
  // Through us to our standard output, the bytes as they are: "2>&1" for a
  // child whose standard output is ours, within the bound. `name` (""
  // argv[0]) names the command in the line that says what was left out.
  static ErrRoute to_our_output(std::string name = {}) {
    return ErrRoute(Kind::OurOutput, std::move(name));
  }

  // The child's standard output and its standard error ("2>&1") through
  // us to our standard output, each line as a line of ours after
  // "<label>: " ("": argv[0]), as as_lines forms them: dated, escaped, each
  // in one write of at most PIPE_BUF bytes, so that a child whose output
  // shares ours with others' never breaks into their lines; at most the
  // bound of both streams together is passed on. Not with
  // RunOptions::output.
  static ErrRoute joined_to_our_output(std::string label = {}) {
    return ErrRoute(Kind::JoinedOurOutput, std::move(label));
  }

  Kind kind() const { return kind_; }
  bool through_us() const {
    return kind_ == Kind::Lines || kind_ == Kind::OurOutput || kind_ == Kind::JoinedOurOutput;
  }
  const std::string& text() const { return text_; }  // the label, or the name

 private:
  ErrRoute(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_ = Kind::Ours;
  std::string text_;
};

struct RunOptions {
  double timeout_s = 0;  // 0: no limit; on expiry the group is killed
  // Environment for the child; nullptr means the current environment.
  const std::vector<std::string>* env = nullptr;
  // Unset: the child's standard output is ours.
  std::optional<OutputReader> output = std::nullopt;
  ErrRoute stderr_to = {};
  // A descriptor of ours that the child keeps open across its exec (a lock
  // that must live as long as the child does); -1: none.
  int keep_fd = -1;
  // Called with the child's pid once it runs (the leader of its own session
  // and process group).
  std::function<void(int)> on_start = nullptr;
  // While the child runs, what its processes leave behind when they end
  // comes to us (see run_command). false: it goes to init as usual, and
  // whether anything of the child's group still runs is read from every
  // process's group instead; for a caller that runs whole programs as cron does,
  // whose detached processes must never become its own children.
  bool adopt = true;
};

// At most this much of one command's output is kept or sent; the rest is
// read (so that the command is never blocked) and dropped.
constexpr size_t kMaxOutput = 4 << 20;
// What a command run without a time limit leaves running in its process
// group may run this long after it has ended.
constexpr double kOutputGrace = 1.5;
// The part of `piece` that still fits when `kept` bytes are kept already;
// what does not fit is added to `dropped`.
inline std::string_view within_cap(size_t kept, std::string_view piece,
                                   unsigned long long& dropped, size_t cap = kMaxOutput) {
  const size_t room = kept < cap ? cap - kept : 0;
  const size_t take = piece.size() < room ? piece.size() : room;
  dropped += piece.size() - take;
  return piece.substr(0, take);
}

struct RunResult {
  bool started = false;  // false: fork/exec failed, err holds errno
  int err = 0;
  bool exited = false;
  int exit_code = 0;     // when exited
  int signal = 0;        // when killed by a signal
  bool timed_out = false;
  bool stopped = false;  // the reader's stop ended the run
  int kill_err = 0;      // timed out or stopped: why it could not be killed (0: it was)
  int wait_status = 0;   // raw wait status
  // Its status could not be read (a parent of ours that ignored SIGCHLD
  // let the kernel reap it): why. The run failed, whatever it did.
  int wait_err = 0;
  std::string stderr_last;  // standard error through us: the last line it wrote (raw, cut)
  // It ended, but processes it left running in its process group were
  // still running at its time limit: how many were ended then.
  int left_ended = 0;

  bool succeeded() const { return started && exited && exit_code == 0 && wait_err == 0; }
  // How a run that started ended, for a log line: "exit status 3", "killed
  // by signal 9", "its exit status could not be read: <why>"; "" when it
  // exited 0.
  std::string end_text() const;
};

// The last non-empty line of a stream, as it comes in pieces (its first
// 1024 bytes; a last line without its line end counts).
class LineTail {
 public:
  void take(std::string_view piece);
  std::string result() const { return cur_.empty() ? last_ : cur_; }

 private:
  static constexpr size_t kKeep = 1024;
  std::string cur_, last_;
};

// The tail of a failed command's standard error as a log line ends with it:
// escaped, cut at 200 characters; "" when it wrote nothing.
std::string stderr_note(const std::string& last_line);

// Runs argv[0] (looked up in PATH of the child's environment when it holds
// no "/") and waits. What the child leaves running in its process group (a
// procedure's "tqdbrrd ... &") may run on, its output still read, until the
// run's time limit (kOutputGrace after the child's end for a run without
// one); what is in the group then, however it got there (one that left it
// may start one that joins it again), is ended and counted in
// RunResult::left_ended. What the child moved out of its group (a group or
// session of its own) is neither waited for nor signalled. The run ends
// before its limit once nothing of the group runs, and the child is reaped
// only then: a zombie, it keeps its group's number from being taken by
// anyone else, and reaped with its group empty, it takes the group with it,
// so that nothing joins it after. Records the outcome as Log's last command
// status.
RunResult run_command(const std::vector<std::string>& argv,
                      const RunOptions& opt = {});

// The line for a run that left processes running past its limit:
// "WARNING: <who>: what it left running in its process group kept it
// waiting to its limit of <limit> s; ended <n> processes": the run waited
// for it that long.
LineText left_running_warning(const LineText& who, int ended, double limit_s);

// Runs `body` in a process detached from this one: a child of init (never
// our zombie) in a session of its own, reading /dev/null, with the default
// signal actions, ended by _exit once `body` returns. `body` calls
// `started` once what it starts is under way (0) or could not be (an
// errno); start_detached returns then, with that errno (or its own, when
// the process could not be made). A body that returns without calling it
// counts as started.
int start_detached(const std::function<void(const std::function<void(int)>& started)>& body);

// A command that could not be started for a reason of this machine (no
// descriptor: EMFILE, ENFILE; no process: EAGAIN; no memory: ENOMEM) fails
// the pass, not the host it was for: the reason is noted once for the
// pass's exit status (Log::note_failure). Any other errno is the command's
// own (a missing program) and notes nothing. run_command and start_detached
// note theirs.
void note_if_machine_fault(int err);

// SIGINT, SIGTERM and SIGHUP end the child that run_command is waiting for (its
// whole group), call `cleanup` (which must be
// safe in a signal handler) and end this process by the same signal. With
// `closed_output`, SIGPIPE (our reader went away) does the same.
void end_children_on_signals(void (*cleanup)(), bool closed_output = false);

// While one lives, the signals that end a waiting program are held back, so
// that a step and the record of it that `cleanup` reads happen as one.
class EndSignalsHeld {
 public:
  EndSignalsHeld();
  ~EndSignalsHeld();
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

 private:
  sigset_t old_;
};
// Back to the default actions, for a process forked off that outlives us.
void default_signals();


// The current process environment as NAME=value strings.
std::vector<std::string> current_environment();

// The system's default search path (confstr _CS_PATH), taken for an
// environment without PATH.
std::string default_path();
// Looks up a program the way execvp would, in the given PATH.
std::string find_in_path(const std::string& prog, const std::string& path);

// The text of a small /proc file (its first MiB); "" when it cannot be read.
std::string read_proc_file(const std::string& path);
// The fields of /proc/<pid>/stat after the command name, from the state
// (field 3) on, with the blank before it; "" when the process is gone. The
// name in parentheses may hold blanks and ")": the fields follow its last.
std::string proc_stat_fields(long pid);
// The start time of a process in clock ticks since boot (field 22 of
// /proc/<pid>/stat); 0 when it is gone.
unsigned long long process_start_time(int pid);

}  // namespace tq
