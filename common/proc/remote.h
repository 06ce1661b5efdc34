// The remote-command prefix of a host: the words that come before each
// command of the host (no local shell ever sees them), shared by the
// gatherer and the viewer.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tq {

struct RemotePrefix {
  std::vector<std::string> words;  // remsh words, [user@]host, remenv words
  std::string text;                // as the log shows it: "rsh db1 " or ""
  bool remote = false;             // the commands run behind a remote shell
  bool local() const { return words.empty(); }
};

struct PrefixOutcome {
  RemotePrefix prefix;
  std::string error;  // non-empty: the host's keys are refused, run nothing
  bool ok() const { return error.empty(); }
};

// Builds the prefix from the host's settings (common/config/hostsettings.h).
//   remsh         the remote shell; "" or "-" runs the commands here
//   remuser       "" means no user part (the settings reader turned a
//                 missing value into "")
//   remenv        words that follow the host (or stand alone when local)
//   is_local      whether the host is this machine, asked as runs_here
//                 asks it; true runs locally
// remsh and remenv are split into words with quotes and backslash honoured
// and nothing expanded. A remuser or host word that begins with "-" or
// holds white space or "@" is refused (it would become an option of the
// remote shell or another user/host), as is a remsh or remenv with an
// unterminated quote; the error names the key.
PrefixOutcome remote_prefix(const std::string& remsh, const std::string& remuser, const std::string& host,
                            const std::string& remenv, const std::function<bool()>& is_local);

// Whether a host's commands run on this machine rather than behind the
// remote shell `shell`: it names none ("" or "-"), or the host is this
// machine. `is_this_machine` (tq::is_localhost with the caller's own
// lookups) is asked only in the second case, as it may look names up; the
// gatherers and the viewer both decide here.
bool runs_here(const std::string& shell, const std::function<bool()>& is_this_machine);

// argv for a command behind the prefix. A local prefix made only of
// NAME=value words runs the command through /usr/bin/env.
std::vector<std::string> prefixed_argv(const RemotePrefix& p,
                                       const std::vector<std::string>& cmd);

// Collector and live-report commands print in the C locale, whatever the
// configured environment or the remote user's locale says. Behind a remote
// shell the argv is "<prefix> env LC_ALL=C <command>"; locally it is
// prefixed_argv and the environment carries the locale.
std::vector<std::string> c_locale_argv(const RemotePrefix& p,
                                       const std::vector<std::string>& cmd);
// An environment with LC_ALL=C in place of any LC_ALL; without one, the
// current environment.
std::vector<std::string> c_locale_environment(const std::vector<std::string>& env);
std::vector<std::string> c_locale_environment();

// What one run of a host's command says about the remote shell in front of
// it. ssh passes the remote command's status through, so its own status 255
// (it cannot reach or log in to the host) is told apart from a command that
// exits 255 by the output: the remote shell that failed printed nothing.
// Either fault ends the host's commands for the pass (the gatherers) or the
// report (the viewer); a command of this machine has no remote shell.
enum class ShellFault { none, not_started, unreachable };
//   started      the program could be started
//   exit_status  its exit status; -1 when it did not exit (killed, timed out)
//   printed      it wrote anything to standard output
ShellFault remote_shell_fault(const RemotePrefix& p, bool started, int exit_status, bool printed);
inline constexpr char kRemoteShellFailed[] = "the remote shell failed (exit status 255)";

}  // namespace tq
