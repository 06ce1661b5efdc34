#include "gather/collectors/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string_view>

#include "common/config/dbclient.h"
#include "common/log/log.h"
#include "common/proc/proc.h"
#include "common/text/numbers.h"
#include "common/text/text.h"
#include "gather/collectors/fields.h"

namespace tq::collectors {

namespace {

CommandRunner* g_runner = nullptr;
double g_patience = kDefaultCommandTimeout;
bool g_host_gave_up = false;
std::string g_host;  // the host being sampled, when known
std::vector<std::string> g_env;  // its commands' environment, LC_ALL=C in
bool g_have_env = false;         // false: the current environment
std::set<std::string> g_cut_logged;  // commands of this host whose output was cut

// Keeps the first kMaxOutput bytes of what comes and counts the rest.
void keep_capped(std::string& text, unsigned long long& dropped, std::string_view piece) {
  text.append(within_cap(text.size(), piece, dropped));
}

// "[<host>] <argv as it ran>", as every line about a command names it; a
// remote command shows the remote shell's words and its "env LC_ALL=C".
LineText named(const std::vector<std::string>& argv) {
  return (g_host.empty() ? LineText() : "[" + quoted(g_host) + "] ") + quoted(shown_argv(argv));
}

CommandOutput run_real(const std::vector<std::string>& argv, double timeout_s) {
  std::vector<std::string> current;
  if (!g_have_env) current = c_locale_environment();
  CommandOutput out;
  RunOptions opt;
  opt.timeout_s = timeout_s;
  opt.env = g_have_env ? &g_env : &current;
  // Its lines reach tqgather.err dated and under the host's name.
  opt.stderr_to = ErrRoute::as_lines(g_host);
  // Read as it comes: a host that floods a command costs kMaxOutput of
  // memory, not all it sends.
  opt.output = OutputReader{
      .take = [&out](std::string_view piece) { keep_capped(out.text, out.dropped, piece); }};
  RunResult r = run_command(argv, opt);
  if (r.left_ended > 0) logmessage(left_running_warning(named(argv), r.left_ended, timeout_s));
  out.stderr_line = std::move(r.stderr_last);
  if (!r.started) {
    out.reason = errno_text(r.err);
    out.not_started = argv.front();
    return out;
  }
  if (r.timed_out) {
    out.timed_out = true;
    // Partial output of a killed command is no reading.
    out.reason = "no answer within " + fmt_g15(timeout_s) + " s";
    return out;
  }
  if (r.wait_err != 0) {
    // Whatever it printed may be a failure's output: no reading.
    out.reason = r.end_text();
    return out;
  }
  out.ok = true;
  out.exit_status = r.exited ? r.exit_code : 0;
  out.signal = r.exited ? 0 : r.signal;
  out.reason = r.succeeded() ? "no output" : r.end_text();
  return out;
}

// `cat <file>` on this machine is a plain read: no process to start.
CommandOutput read_local(const std::string& path) {
  CommandOutput out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // It stands for a command: no descriptor left fails the pass as well.
    note_if_machine_fault(err);
    out.reason = errno_text(err);
    return out;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.reason = errno_text(errno);
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    keep_capped(out.text, out.dropped, std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  out.ok = true;
  out.reason = "no output";
  return out;
}

}  // namespace

void set_command_runner(CommandRunner* runner) { g_runner = runner; }
void set_command_timeout(double seconds) { g_patience = seconds; }
void begin_host(const std::string& host, const std::vector<std::string>* env) {
  g_host = host;
  g_have_env = env != nullptr;
  g_env = env ? c_locale_environment(*env) : std::vector<std::string>();
  g_host_gave_up = false;
  g_cut_logged.clear();
}
bool host_commands_ended() { return g_host_gave_up; }

namespace {

// "ERROR: [<host>] <argv as it ran>: <reason>", the line of every command
// that failed.
void log_command_failure(const std::vector<std::string>& argv, const std::string& reason) {
  logmessage("ERROR: " + named(argv) + ": " + reason);
}

constexpr char kSkipped[] = "; the host's remaining commands are skipped in this pass";

}  // namespace

namespace {

// `status_told_elsewhere`: a command that ran to its end and exited
// non-zero is no failure to log; its caller says what the status means.
CommandOutput collect(const RemotePrefix& prefix, const std::vector<std::string>& cmd,
                      double sampling_s, bool status_told_elsewhere) {
  if (g_host_gave_up) {
    CommandOutput skipped;
    skipped.reported = true;
    return skipped;
  }
  std::vector<std::string> argv = c_locale_argv(prefix, cmd);
  double timeout = sampling_s + g_patience;
  CommandOutput out;
  if (g_runner) out = g_runner->run(argv, timeout);
  else if (prefix.local() && cmd.size() == 2 && cmd[0] == "cat") out = read_local(cmd[1]);
  else out = run_real(argv, timeout);
  if (out.text.size() > kMaxOutput) {  // a runner that took it all
    out.dropped += out.text.size() - kMaxOutput;
    out.text.resize(kMaxOutput);
  }
  std::string what = cmd.front() == "cat" && cmd.size() > 1 ? "cat " + cmd[1] : cmd.front();
  if (out.dropped > 0 && g_cut_logged.insert(what).second) {
    std::string who = prefix.text;
    while (!who.empty() && who.back() == ' ') who.pop_back();
    logmessage("WARNING: " + quoted(who + (who.empty() ? "" : " ") + what) + ": output cut at " +
               std::to_string(kMaxOutput) + " bytes, " + std::to_string(out.dropped) +
               " more dropped");
  }
  // Name the program that is missing, which may be the remote shell.
  if (!out.not_started.empty()) out.reason = "could not start " + out.not_started + ": " + out.reason;
  // A remote shell that cannot be started, or cannot reach the host (or
  // log in), would fail the same way for every further command.
  const ShellFault fault = remote_shell_fault(prefix, out.not_started.empty(),
                                              out.ok ? out.exit_status : -1,
                                              !out.text.empty() || out.dropped > 0);
  if (fault == ShellFault::unreachable) out.reason = kRemoteShellFailed;
  if (out.timed_out || fault != ShellFault::none) {
    g_host_gave_up = true;
    out.reason += kSkipped;
  }
  // A failure ends with why, in the command's own words when it gave any.
  if (!out.stderr_line.empty()) out.reason += ": " + stderr_note(out.stderr_line);
  const bool told_elsewhere = status_told_elsewhere && fault == ShellFault::none;
  if (!out.ok || (out.failed() && !told_elsewhere)) {
    log_command_failure(argv, out.reason);
    out.reported = true;
  }
  return out;
}

}  // namespace

CommandOutput run_collector(const RemotePrefix& prefix,
                            const std::vector<std::string>& cmd,
                            double sampling_s) {
  return collect(prefix, cmd, sampling_s, false);
}

void log_warnings(const parse::Warnings& warnings) {
  for (const auto& w : warnings) logmessage("WARNING: " + w);
}

bool whole_output(const RemotePrefix& prefix, const std::vector<std::string>& cmd,
                  std::string& text, double sampling_s) {
  CommandOutput out = run_collector(prefix, cmd, sampling_s);
  if (!out.ok) return false;
  if (out.text.empty()) {
    if (!out.reported) log_command_failure(c_locale_argv(prefix, cmd), out.reason);
    return false;
  }
  text = std::move(out.text);
  return true;
}

namespace {

// What a command that ran to its end printed, empty or not.
bool ran_to_end(CommandOutput out, std::string& text) {
  if (!out.ok) return false;
  text = std::move(out.text);
  return true;
}

}  // namespace

bool pipe_output(const RemotePrefix& prefix,
                 const std::vector<std::string>& cmd, std::string& text,
                 double sampling_s) {
  return ran_to_end(run_collector(prefix, cmd, sampling_s), text);
}

bool listing_output(const RemotePrefix& prefix, const std::vector<std::string>& cmd,
                    std::string& text) {
  return ran_to_end(collect(prefix, cmd, 0, true), text);
}

void unsupported_os(const std::string& routine, const OsType& os) {
  error(routine + "(): unsupported OS '" + os.word() + "'");
}

}  // namespace tq::collectors
