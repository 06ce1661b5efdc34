// Host live reports: the status report (_info), the user list (_ulist) and
// the process list (_ps). Each runs the host's own commands while the user
// waits, locally or behind the host's remote shell, and shows their output.
#pragma once
#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/config/ostype.h"
#include "common/proc/remote.h"
#include "show/escape.h"
#include "show/viewer.h"

namespace tq::show {

// The host index shows the links to a host's live reports when the host's
// OS type is supported, the UNIX_info switch is on or the host is this
// machine, and its ping state (ping_state_of) is above 0. Live reports
// run for exactly these hosts.
bool host_report_links_shown(const std::string& host, int ping_state);

// For a page key beginning with "_", before anything of the page is
// printed: true when the host's report links would be shown. Pings the host
// only when the other tests pass; a host it refuses gets the not-found page
// from the caller.
bool live_report_allowed(const std::string& host);

// The live report branch of the host statistic page: prints the report
// heading and the report named by `page` (_info, _ulist, _ps), each write
// sent at once. Called after the page head is printed and the command
// environment set; returns for the page end, or ends the program through
// the error path when a report command fails.
void build_live_report(const std::string& host, const std::string& page, const std::string& title);

// The three reports, each given a configured host name.
void build_host_info_page(const std::string& host);
void build_host_ulist_page(const std::string& host);
void build_host_ps_page(const std::string& host);

}  // namespace tq::show

// ---- Pieces of the reports, exposed for their tests ----
namespace tq::show::report {

// One command: its words and the name failure messages give it.
struct Command {
  std::vector<std::string> words;
  std::string name;  // the program, or the whole line where messages say so
};

// The status report's three commands; none for an OS type outside the four.
struct InfoCommands {
  Command df, netstat, top;
};
bool info_commands(Os os, InfoCommands& cmds);

// The process list's ps command line.
bool ps_command(Os os, Command& cmd);

// The top output from its third line that holds "load average" (any case).
std::string top_filter(std::string_view top_output);

// The user list: the maps filled from the map commands, keyed by terminal.
struct UserMaps {
  std::map<std::string, std::string> login, from_host, proc_cmd;
};
// A map command of an OS type: which one (0 first, 1 second) and its line.
struct MapCommand {
  Command cmd;
  int which = 0;
};
std::vector<MapCommand> ulist_map_commands(Os os);
void ulist_store(Os os, int which, std::string_view line, UserMaps& maps);

struct UserRow {
  std::string user, tty, from, login, idle, jcpu, pcpu, command;
};
// One line of the w output (line end removed) cut into a row.
UserRow ulist_row(Os os, std::string_view line, const UserMaps& maps);

// Cutting helpers, positions counted in bytes from 0.
std::string_view cut(std::string_view s, std::size_t pos, std::size_t n);
std::string_view rest(std::string_view s, std::size_t pos);
std::string field(std::string_view s, std::size_t n);  // numbered from 1
std::vector<std::string_view> fields(std::string_view s);  // all of them, in order
std::string without_space(std::string_view s, bool parentheses = false);

}  // namespace tq::show::report

// ---- What the three reports share: running their commands and the
// opening block ----
namespace tq::show::report {

// One report's run: the host, its prefix, the environment and time limit
// of its commands.
struct Context {
  std::string host;
  Os os = Os::kNone;        // the host's ostype, read once
  std::string ostype_text;  // as configured, for the note on an unknown type
  RemotePrefix prefix;
  std::vector<std::string> env;  // the command environment with LC_ALL=C
  double timeout_s = kDefaultReportTimeout;
  // A command's output passed what it may keep, and the command was ended.
  mutable bool cut = false;
};

// Builds the context; a refused prefix ends the program through the error
// path.
Context begin(const std::string& host);

// The argv of a report command: behind a remote shell it runs as
// "env LC_ALL=C <command>", as the gatherers' commands do.
std::vector<std::string> command_argv(const Context& c, const Command& cmd);

// Sends markup at once (standard output is unbuffered during a report).
void send(const Html& h);

// Each command's output is kept (or sent) up to kMaxOutput bytes; past that
// the command is ended, and one line on standard error names it.
// Whole output of a command. Not started, or (with `need_output`) silent:
// ends the page with its error line and the program with
// "<prefix> <name>: <error text>" in the error log, preceded by
// "could not fork " for a command that the reports read as a pipe.
// A remote shell that fails itself (exit status 255 with nothing on
// standard output: remote_shell_fault) ends the page and the program
// likewise, with "<prefix> <name>: the remote shell failed (exit status
// 255): <its last standard-error line>" in the error log; the same holds
// for run_piped. A command that printed and exited 255 is read as any.
std::string run_whole(const Context& c, const Command& cmd, bool need_output,
                      bool pipe_message = false);
// Hands each piece of output to `take` as it comes; not started ends the
// page and the program likewise with "could not fork <prefix> <name>:
// <error text>". `open` closes what is open on the page before the error line.
void run_piped(const Context& c, const Command& cmd,
               const std::function<void(std::string_view)>& take, const Html& open);

// The page's one line about output that was cut; empty when none was.
Html cut_note(const Context& c);

struct Preamble {
  std::time_t when = 0;
  std::string uname, date, users;
  long long uptime = 0;
};
Preamble gather_preamble(const Context& c);
Html preamble_html(const Preamble& p, const std::string& host, Lit opening, Lit closing);

// The note for an OS type without report commands.
Html unknown_os_note(const std::string& ostype);

}  // namespace tq::show::report
