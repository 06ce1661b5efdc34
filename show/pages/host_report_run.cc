// Running a report's commands behind the host's prefix, and the opening
// block every report shares.
#include <cstdlib>

#include "common/log/log.h"
#include "common/proc/proc.h"
#include "show/format.h"
#include "show/out.h"
#include "show/pages/host_reports.h"
#include "show/probes.h"
#include "show/viewer.h"

namespace tq::show::report {

namespace {

// "<prefix> <name>: ", the start of every message about a command.
std::string where(const Context& c, const Command& cmd) {
  return c.prefix.text + " " + cmd.name + ": ";
}

// A report that cannot go on: the page closes `open`, the section the
// command's output went into, and ends with the error line; the message,
// which names the command, goes to the error log only.
[[noreturn]] void fail(const std::string& message, const std::string& shown,
                       const Html& open = {}) {
  out() << open;
  stop_page(shown, message);
}

constexpr char kNotStarted[] = "a report command could not be started";

std::string timeout_text(const Context& c) {
  return "timeout after " + Arg(c.timeout_s).text() + " seconds";
}

[[noreturn]] void fail_timeout(const Context& c, const Command& cmd, const Html& open = {}) {
  fail(where(c, cmd) + timeout_text(c), "a report command was stopped: " + timeout_text(c), open);
}

// Runs a command whose output `keep` takes as it comes; `keep` returns
// false once the output has passed the cap, and the command is ended there
// (its whole group): a flooding host costs one cap, not all it can send
// until the time limit. What the command writes to standard error goes to
// ours as the viewer's own lines, which name the request. `printed`: it
// wrote anything to standard output.
RunResult run(const Context& c, const Command& cmd,
              const std::function<bool(std::string_view)>& keep, bool& printed) {
  RunOptions opt;
  opt.env = &c.env;
  opt.timeout_s = c.timeout_s;
  bool cut = false;
  printed = false;
  opt.output = OutputReader{.take =
                                [&](std::string_view piece) {
                                  printed = printed || !piece.empty();
                                  cut = !keep(piece);
                                },
                            .stop = [&] { return cut; }};
  opt.stderr_to = ErrRoute::as_lines("");
  RunResult r = run_command(command_argv(c, cmd), opt);
  const std::string who = c.prefix.text + " " + cmd.name;
  if (r.left_ended > 0) error_log(left_running_warning(who, r.left_ended, c.timeout_s));
  if (cut) {
    c.cut = true;
    log_output_cut(who);
  }
  return r;
}

// The remote shell's own failure (the host cannot be reached or refuses
// the login) ends the report there: each further command would wait for
// the same answer. A command that printed its output and exited 255, or a
// command of this machine, is only a failed command.
void stop_if_unreachable(const Context& c, const Command& cmd, const RunResult& r, bool printed,
                         const Html& open = {}) {
  if (remote_shell_fault(c.prefix, r.started, r.exited ? r.exit_code : -1, printed) !=
      ShellFault::unreachable)
    return;
  const std::string why = stderr_note(r.stderr_last);
  fail(where(c, cmd) + kRemoteShellFailed + (why.empty() ? "" : ": " + why),
       "the host could not be reached through its remote shell", open);
}

}  // namespace

Html cut_note(const Context& c) { return c.cut ? output_cut_line() : Html(); }

std::vector<std::string> command_argv(const Context& c, const Command& cmd) {
  return c_locale_argv(c.prefix, cmd.words);
}

Context begin(const std::string& host) {
  const HostSettings& h = viewer().host(host);
  Context c;
  c.host = host;
  c.ostype_text = h.ostype_text;
  c.os = h.ostype.os();
  c.timeout_s = viewer().settings.report_timeout;
  // An unset remsh reaches a remote host by rsh, as the gatherer does: never
  // with this machine's output under the other host's name.
  PrefixOutcome p = remote_prefix(h.remsh, h.remuser, host, h.remenv, [&] { return localhost(host); });
  if (!p.ok()) fail(p.error, "the host's remote shell settings are refused");
  c.prefix = std::move(p.prefix);
  c.env = c_locale_environment();
  return c;
}

void send(const Html& h) {
  out() << h;
  out().flush();
}

std::string run_whole(const Context& c, const Command& cmd, bool need_output, bool pipe_message) {
  std::string kept;
  unsigned long long dropped = 0;
  bool printed = false;
  RunResult r = run(c, cmd, [&](std::string_view piece) {
    kept.append(within_cap(kept.size(), piece, dropped));
    return dropped == 0;
  }, printed);
  if (!r.started)
    fail((pipe_message ? "could not fork " : "") + where(c, cmd) + errno_text(r.err), kNotStarted);
  if (r.timed_out) fail_timeout(c, cmd);
  stop_if_unreachable(c, cmd, r, printed);
  if (need_output && kept.empty())
    fail(where(c, cmd) + "no output", "a report command gave no output");
  return kept;
}

void run_piped(const Context& c, const Command& cmd,
               const std::function<void(std::string_view)>& take, const Html& open) {
  std::size_t sent = 0;
  unsigned long long dropped = 0;
  bool printed = false;
  RunResult r = run(c, cmd, [&](std::string_view piece) {
    piece = within_cap(sent, piece, dropped);
    sent += piece.size();
    if (!piece.empty()) take(piece);
    return dropped == 0;
  }, printed);
  if (!r.started) fail("could not fork " + where(c, cmd) + errno_text(r.err), kNotStarted, open);
  if (r.timed_out) fail_timeout(c, cmd, open);
  stop_if_unreachable(c, cmd, r, printed, open);
}

Preamble gather_preamble(const Context& c) {
  Preamble p;
  p.when = std::time(nullptr);
  p.uname = run_whole(c, {{"/bin/uname", "-a"}, "/bin/uname"}, true);
  p.date = run_whole(c, {{"/bin/date"}, "/bin/date"}, true);
  Uptime up = parse_unix_uptime(run_whole(c, {{"/usr/bin/uptime"}, "/usr/bin/uptime"}, true));
  p.users = up.users.value_or("");
  p.uptime = up.uptime;
  return p;
}

Html preamble_html(const Preamble& p, const std::string& host, Lit opening, Lit closing) {
  const Html h = html_text(host);
  return Html(opening) + when_html(p.when) +
         ",<br>\n at which time server <strong>" + h + "</strong>\n had been up for <b>" +
         html_text(sec2timestring(Arg(p.uptime), Arg(1))) +
         "</b>.\n\n<hr>\n\n<p>\n<b>uname -a</b><br>\n<pre>\n " + html_text(p.uname) +
         "\n</pre>\n\n<b>" + h + "</b> local time<br>\n<pre>\n " + html_text(p.date) +
         "\n</pre>\n\n" + S(Arg(p.users), "user", "users") + " logged in on <b>" + h +
         "</b>\n<br>\n</p>\n\n<br>\n<hr>\n" + closing;
}

Html unknown_os_note(const std::string& ostype) {
  return Html("<p>\nNo report commands are known for the OS type <b>") + html_text(ostype) +
         "</b>.\n</p>\n";
}

}  // namespace tq::show::report
