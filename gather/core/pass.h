// Start-up and per-host/per-database steps shared by tqgather and tqgather2.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/config/config.h"
#include "common/config/hostsettings.h"
#include "common/config/configkeys.h"
#include "common/flagdir/flagdir.h"
#include "common/store/treefiles.h"
#include "common/text/numbers.h"
#include "gather/collectors/collectors.h"

namespace tq {

struct PassOptions {
  bool help = false;
  bool rrd_update = true;
  std::string ini_arg;  // first remaining argument ("" when none)
};
PassOptions parse_command_line(int argc, char** argv);

// What sets each gatherer apart, one entry a program: a new gatherer gets
// an entry of its own, never another's settings by default.
struct Gatherer {
  const char* name;
  unsigned reads;           // ProgramBit: the keys it reads
  bool warn_unread_config;  // a text that does not begin with a section is said
  const char* samples;      // what its help says it samples
};
inline constexpr Gatherer kTqgatherProgram{"tqgather", kTqgather, false,
                                           "UNIX system statistics, PROGRESS db statistics"};
inline constexpr Gatherer kTqgather2Program{"tqgather2", kTqgather2, true,
                                            "UNIX system statistics, parallel PROGRESS db stats"};

// The text -help prints: the version lines, what the gatherer samples,
// its usage.
std::string help_text(const Gatherer& program);

// Everything fixed at start-up and read for the whole pass.
struct Pass {
  std::string program;
  unsigned reads = 0;  // its Gatherer's
  PassOptions opts;
  std::string home;
  Config cfg;
  Scan scan;
  std::string flagdir;
  FlagSnapshot snap;
  std::string statdir;
  TreeDir tree;  // statdir, open: what the hosts' directories are opened in
  std::string workdir;
  double polling_minutes = kDefaultPollingMinutes;
  // As configured; the default's text when out of range.
  std::string polling_text = fmt_g15(kDefaultPollingMinutes);
  std::optional<uint32_t> own_ip;
  double command_timeout = collectors::kDefaultCommandTimeout;  // [:system:], seconds
  bool warn_unread_config = false;     // warn for a text that does not begin with a section
};

// Start-up steps up to the host loop. Ends the program itself on the paths
// that end it (help, no configuration, another pass running, ...).
// A candidate that gives no configuration gets a warning line that says
// why; with `warn_unread_config` a text that does not begin with a section
// gets it too.
Pass start_pass(const Gatherer& program, int argc, char** argv);
// The directory of `host` in the statistics tree (open_tree_dir); one that
// cannot be made ends the pass through `error`, as it always did; one that
// the judge refuses is said in an ERROR and not opened: neither the host
// nor its databases, whose directories lie in it, are sampled. Held no
// longer than the host's files are written: a pass keeps few descriptors.
TreeDir open_host_dir(const Pass& p, const std::string& host);

// A host's directory as its databases take it: opened by the first of them
// that gets as far as its month file (nothing is made for a host whose
// databases are all skipped before), then held for the rest. Once refused,
// said once, the host's remaining databases are skipped without a line.
struct HostDir {
  std::string host;
  TreeDir dir;
  bool refused = false;
  // The directory, opened where it is not yet; nullptr where refused.
  const TreeDir* open(const Pass& p);
};

// After the hosts: the once-a-day look at the rest of the statistics tree,
// what the pass did not write itself; and the line that counts what the
// pass replaced or narrowed of its own there (tree_mended_warning).
void finish_statdir(const Pass& p);

// Normal end: remove the run file; exit 0, or 1 with one line on standard
// error when something could not be written.
[[noreturn]] void end_pass();

// A WARNING about a configuration value: logged, and on standard error,
// which the cron line keeps.
void config_warning(const LineText& text);

// Home directory: TRELVIX when set, else the start directory; "/bin" cut.
std::string find_home(const std::string& start_dir);

// Sampling windows: "interval"/"dbinterval" by their leading number
// (kDefaultWindow when not set, and with a warning when there is none or
// it is beyond kLongestWindow; kShortestWindow below it); the value as
// written when nothing follows its number, else the number.
std::string sampling_window(const Config& cfg, const std::string& section,
                            const std::string& key);

// The time limit of a database's client (tqgather) or background job
// (tqgather2): command_timeout plus its sampling window (sampling_window's
// text for "dbinterval").
double database_limit(const Pass& p, const std::string& window);

// True when the host answers a ping (its pingmode and timeout).
bool host_answers(const HostSettings& host);
// True when the service's port counts as up.
bool port_answers(Pass& p, const std::string& host, const std::string& service);
// The remote-shell word: "-" for this machine, else the host's remote shell.
std::string remote_shell_word(const Pass& p, const HostSettings& host);

// The PROGRESS client's argument vector (dbparams split without expansion).
// Returns false when dbparams holds an unterminated quote.
bool client_argv(const Config& cfg, const std::string& host, const std::string& service,
                 const std::string& client, const std::string& procedure,
                 const std::string& month_file, const std::string& window,
                 std::vector<std::string>& argv);

// Readable for this process (effective ids, superuser reads everything).
bool readable_file(const std::string& path);

}  // namespace tq
