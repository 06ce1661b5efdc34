// The host settings that the gatherers and the viewer both act on, read
// once per host by one function. Every key follows the Missing-value rule:
// missing, empty or exactly "0" takes the key's default, so that the two
// sides never read one value two ways.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/config/config.h"
#include "common/config/ostype.h"
#include "common/log/log.h"

namespace tq {

// An ifs or fss value: whether the key is set, and its items as the one
// splitter gives them, not yet checked (each side checks as it needs).
struct NameList {
  bool set = false;
  std::vector<std::string> items;
};

struct HostSettings {
  std::string name;
  std::string ostype_text;       // as written, for messages; "" when not set
  OsType ostype{""};             // read once from it, any case: type and word
  std::string remsh = "rsh";     // the remote shell
  std::string remuser;           // "" when not set
  std::string remenv;            // "" when not set
  NameList ifs, fss;
  std::vector<std::string> env;  // NAME=value of :default:, then the host's, by name
  std::string pingmode = "tcp";
  std::string timeout;                 // as written; "" when not set
  std::optional<double> ping_timeout;  // none: no pinger can be set up
  std::string timeout_warning;         // why `timeout` was not taken, else ""
};

HostSettings read_host_settings(const Config& cfg, const std::string& host);

// A probe's timeout where its section sets none, and the longest one
// taken: a value above it takes the default with a warning.
constexpr double kDefaultProbeTimeout = 2;
constexpr double kLongestProbeTimeout = 60;

// A timeout text: not set ("", "0") gives `dflt`; otherwise its number
// (setting_number), which must be > 0 (nullopt: no pinger can be set up).
std::optional<double> parse_timeout(const std::string& text, bool set,
                                    double dflt = kDefaultProbeTimeout);

// The probe time-out of a host or database section, in seconds: the default
// when not set; none when the value is no number above 0 (no probe can be
// set up); the default again, with a warning line, above the longest.
struct ProbeTimeout {
  std::string text;  // as written; "" when not set
  std::optional<double> seconds;
  std::string warning;  // "WARNING: [<section>]: timeout ..." or ""
};
ProbeTimeout probe_timeout(const Config& cfg, const std::string& section);

// A section's ENV entries, name to value, through `hash` (a section without
// the key takes :default:'s). An item needs a name: one without "=" or with
// only blanks before it sets nothing.
std::map<std::string, std::string> environment_entries(const Config& cfg,
                                                        const std::string& section);

// The environment of a database's commands: its host's, then the entries
// of the database's section over them.
std::vector<std::string> database_environment(const Config& cfg, const HostSettings& host,
                                              const std::string& section);

// One line for each ENV item that sets nothing for want of a name, for the
// start-up warnings: "[<section>]: ENV item <n> has no name; left out".
// The item itself is not quoted: its value may be a secret.
std::vector<LineText> environment_warnings(const Config& cfg);

}  // namespace tq
