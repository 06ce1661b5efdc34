// The UNIX command collectors: one routine per command and statistic group.
//
// Contract shared by every collector:
// - The command runs behind the host's RemotePrefix as an argument vector
//   (never through a local shell), stdin from /dev/null, without a
//   controlling terminal, with LC_ALL=C added to the host's configured
//   environment (begin_host) and a time limit. Behind a remote shell it runs as
//   "env LC_ALL=C <command>", so that the remote side is in the C locale
//   whatever the remote user's shell and locale.
// - Maps belong to the caller; a collector sets only the keys it finds and
//   never removes one. nullptr means "no map": that group is skipped.
// - A value that cannot be read stays empty (std::nullopt); it is never
//   replaced by "0". A struct of all-empty members means "nothing".
// - A command that cannot be started, times out, exits non-zero or is killed
//   is logged, and so is (for the collectors that take the whole output) one
//   that prints nothing: one line "ERROR: [<host>] <argv as run>: <reason>"
//   (the host part when the host is known), ending with the last line the
//   command wrote to standard error. A command that did not run to its end
//   yields nothing; what a failed command printed is still read. No
//   collector ends the pass, except for an OS type it does not serve, which
//   ends it
//   through tq::error("<name>(): unsupported OS '<os>'") before any command
//   runs (memsize, swap, sar, iostat, netstat, df).
// - Entries of the interface and file-system maps whose name holds ",", "="
//   or white space are dropped with a "WARNING: " log line; ":" stays, as in
//   an interface alias (eth0:1).
// - The OS type is one of common/config/ostype.h, read once where the host is
//   taken up; an unsupported one is quoted by its word.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/config/ostype.h"
#include "common/proc/proc.h"
#include "common/proc/remote.h"

namespace tq::collectors {

using Map = std::map<std::string, std::string>;
using Value = std::optional<std::string>;

// --- uptime.cc ------------------------------------------------------------
struct UptimeResult {
  Value users;    // user count as printed
  Value seconds;  // whole seconds since boot ("0" for an unknown up-time form)
};
// /usr/bin/uptime; load map gets m1, m5. Nothing on empty output.
std::optional<UptimeResult> uptime(const RemotePrefix& prefix, Map* load);

// /usr/bin/ps -e: number of lines less the heading.
Value ps(const RemotePrefix& prefix);

// --- memory.cc --------------------------------------------------------------
// Physical memory in KB: unixware /sbin/memsize -a, solaris /usr/sbin/prtconf.
Value memsize(const OsType& os, const RemotePrefix& prefix);
// linux, cat /proc/meminfo: memory map total, free (KB).
void get_mem_size(const RemotePrefix& prefix, Map* memory);
// linux, cat /proc/meminfo: swap map total, free (KB).
void get_swap_size(const RemotePrefix& prefix, Map* swap_map);
// unixware, solaris: /usr/sbin/swap -l, swap map total, free (KB).
void swap(const OsType& os, const RemotePrefix& prefix, Map* swap_map);
// Page size in KB (unixware /usr/ucb/pagesize, solaris/aix /usr/bin/pagesize).
Value pagesize(const OsType& os, const RemotePrefix& prefix);
// A free-page count in KB (runs `pagesize`); nothing when either is missing.
Value pages_to_kb(const OsType& os, const RemotePrefix& prefix, const Value& pages);
// "512K" -> "524288"; "-..." unchanged; unusable -> "0". Pure.
std::string M2bytes(const std::string& size);

// --- top.cc -------------------------------------------------------------------
// unixware, aix: /usr/local/bin/top -n -d 3 -s 1 1. Load group on unixware only.
void top(const OsType& os, const RemotePrefix& prefix, Map* load,
         Map* memory, Map* swap_map);

// --- sar.cc / vmstat.cc ------------------------------------------------------
struct SarResult {
  Value cswitch;  // context switches/s (all)
  Value msg;      // message operations/s (unixware, solaris)
  Value sem;      // semaphore operations/s (unixware, solaris)
  Value memfree;  // free memory KB (unixware, solaris)
  Value nprocs;   // process count (linux)
};
// unixware, solaris, linux: /usr/bin/sar sampling twice for ceil(interval/2) s.
// cpu: user system wio idle; io: read write (unixware, solaris);
// swapping, paging: in out; load: m1 m5 (linux).
SarResult sar(const OsType& os, const RemotePrefix& prefix, int interval,
              Map* cpu, Map* io, Map* swapping, Map* paging, Map* load);

struct VmstatResult {
  Value cswitch;
  Value memfree;  // KB
};
// aix: /usr/bin/vmstat <interval> 2. Any other OS: nothing, nothing run.
VmstatResult vmstat(const OsType& os, const RemotePrefix& prefix,
                    int interval, Map* cpu, Map* paging);

// --- iostat.cc / ipc.cc --------------------------------------------------------
struct IoPair {
  Value read;
  Value write;
};
// aix: KB/s over the interval ("%.2f"). linux: block totals since boot
// (interval not used; pass std::nullopt).
IoPair iostat(const OsType& os, const RemotePrefix& prefix,
              std::optional<int> interval);
// linux: totals from cat /proc/sysvipc/sem (semaphores) and .../msg (messages).
Value get_ipc_sem(const RemotePrefix& prefix);
Value get_ipc_msg(const RemotePrefix& prefix);

// --- netstat.cc / df.cc --------------------------------------------------------
// netstat -i: interface name -> "rx:tx:ierr:oerr".
void netstat(const OsType& os, const RemotePrefix& prefix, Map* ifs);
// df: mount point -> "sizeK:freeK:inodes:ifree" (or "sizeK:freeK").
// True when the size listing was read (the command ran to its end): only
// then does a mount point that it lacks tell of a file system not mounted.
// `others`: mount points listed on no device, as parse::df gives them.
// A mount point of `wanted` that neither listing holds is asked for by name
// in one more df run, and one more for inodes where the OS's df gives them
// apart and the first shows it mounted; df's status for a name that is not
// there is no failure of its own.
bool df(const OsType& os, const RemotePrefix& prefix, Map* fss, Map* others = nullptr,
        const std::vector<std::string>& wanted = {});

// --- run.cc: the one place collectors start commands ------------------------
struct CommandOutput {
  bool ok = false;     // started and ended within the time limit
  std::string reason;  // log text when !ok, or when ok and output is empty
  std::string text;    // standard output
  bool timed_out = false;    // killed at its time limit
  std::string not_started{};  // the program that could not be started
  bool reported = false;     // already logged (or deliberately silent)
  unsigned long long dropped = 0;  // bytes beyond kMaxOutput, read and dropped
  std::string stderr_line{};  // the last line it wrote to standard error
  int exit_status = 0;        // when ok: the status it exited with
  int signal = 0;             // when ok: the signal that ended it, or 0
  // Ran to its end and said it failed.
  bool failed() const { return ok && (exit_status != 0 || signal != 0); }
};
// Seam for tests: replaces how collector commands are run (nullptr: real).
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual CommandOutput run(const std::vector<std::string>& argv,
                            double timeout_s) = 0;
};
void set_command_runner(CommandRunner* runner);
// command_timeout of [:system:]: its default and the values it takes, in
// seconds.
inline constexpr double kDefaultCommandTimeout = 60;
inline constexpr double kShortestCommandTimeout = 1;
inline constexpr double kLongestCommandTimeout = 86400;
// A sampling window (interval, dbinterval) when not set, and the shortest
// and the longest one taken, in seconds.
inline constexpr int kDefaultWindow = 10;
inline constexpr int kShortestWindow = 2;
inline constexpr int kLongestWindow = 86400;
// Patience beyond a command's own sampling time, in seconds (default
// kDefaultCommandTimeout): sar/vmstat/iostat get interval + this, the
// others this alone.
void set_command_timeout(double seconds);
// Starts a host's commands afresh. Once a command of the host has run into
// its time limit, or the remote shell itself has failed (it could not be
// started, or exited 255 having printed nothing, as ssh ends when it cannot
// reach or log in to the host: remote_shell_fault), its remaining commands
// are skipped until the next call, with one "ERROR: " line: a host that
// accepts the connection and never answers, or cannot be reached at all,
// costs one time limit per pass, not one per command. A command
// whose output was cut is logged once per host with one "WARNING: " line.
// `host`: the host's name, for the time-out line of this machine's
// commands, whose prefix names no host. `env`: the environment the host's
// commands get (LC_ALL=C added); nullptr: the current one.
void begin_host(const std::string& host = "",
                const std::vector<std::string>* env = nullptr);
// Whether the current host's commands were ended that way (its line logged).
bool host_commands_ended();

}  // namespace tq::collectors
