// The viewer's process-wide values: start-up (home directory, configuration,
// hosts and database services, flag directory and its snapshot) and the
// settings computed from the configuration. Set once per request.
#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/config/config.h"
#include "common/config/hostsettings.h"
#include "common/config/ostype.h"
#include "common/flagdir/flagdir.h"
#include "show/colours.h"
#include "show/escape.h"
#include "show/icons.h"
#include "common/text/version.h"
#include "show/query.h"

namespace tq::show {

inline constexpr char kName[] = "tqshow";
// report_timeout of [:system:]: its default, and the longest value taken
// (seconds); the live reports' commands and PROGRESS client runs.
inline constexpr double kDefaultReportTimeout = 120;
inline constexpr double kLongestReportTimeout = 86400;
// The longest refresh of the main index taken (seconds); 300 past it.
inline constexpr double kLongestRefresh = 86400;
using tq::kBanner;
using tq::kVersion;
inline constexpr char kDescription[] =
    "Web-based system performance monitor for UNIX servers and PROGRESS databases";
using tq::kVersionText;

// URL paths, fixed.
inline constexpr char kMainPath[] = "/trelvix";
inline constexpr char kIconDir[] = "/tqicons";
inline constexpr char kBarPath[] = "/tqbar";

struct ViewerSettings {
  bool unix_info = false;     // suEXEC
  Colours color;  // by the keys of kColourSettings
  const std::string& colour(ColourKey key) const { return color.at(key); }
  std::string background_file = "bg.jpg";  // inside the icon directory
  std::string polling_interval = fmt_g15(kDefaultPollingMinutes);       // as written (daily caption)
  long page_refresh2 = 300;                 // seconds, always > 0
  long gwidth = 388, width = 484, gheight = 96, height = 168;
  std::vector<std::string> ygrid;           // words; empty when not set
  std::string orientation = "vertical";
  long bwidth = 202, bheight = 9;
  std::string tqstats;
  std::string page_title = "Trelvix Monitor";
  std::string page_charset = "iso-8859-1";
  long page_refresh = 30;                   // seconds, always > 0
  double report_timeout = kDefaultReportTimeout;  // live report commands, seconds
  std::string to_whom, to_where;            // administrator
};

// The "To" item of a MAIL value: name and address, or two empty texts.
std::pair<std::string, std::string> parse_admin(const std::string& to_item);

// With `warnings`, one "WARNING: ..." text for each number setting that is
// no number (and takes its default).
ViewerSettings compute_settings(const Config& ini, const std::string& home,
                                std::vector<std::string>* warnings = nullptr);

// The words of a value split at white space (the ygrid values).
std::vector<std::string> blank_words(const std::string& text);

// Eight fields of a bar spec (a missing field reads from the bCPU default).
std::vector<std::string> bar_spec_fields(const std::string& spec);

struct Viewer {
  bool cgi = false;  // REQUEST_METHOD was set
  std::string home;
  std::vector<std::string> candidates;
  Config ini;
  std::string config_file;
  std::set<std::string> hosts;
  std::map<std::string, std::set<std::string>> db;
  std::string flagdir;
  // The locks and markers of the flag directory that the probes may ask for
  // (each host's databases and TCP services), once read: see flag_snapshot.
  std::optional<FlagSnapshot> exists;
  ViewerSettings settings;
  // The index pages' status icons, once built: see status_icons.
  mutable IconTable icons;

  // Each is made on first use: most requests need neither.
  FlagSnapshot& flag_snapshot();
  const IconTable& status_icons() const;

  // A query value names a configured host (or database service) only when it
  // is a clean, valid name that the configuration holds.
  bool host_configured(const std::string& host) const;
  bool service_configured(const std::string& host, const std::string& service) const;
  // Switches of a section (host or host:service).
  bool disabled(const std::string& section) const;
  bool disabled_email(const std::string& section) const;
  std::map<std::string, std::string> hash(const std::string& section,
                                          const std::string& key) const {
    return ini.hash(section, key);
  }
  // A host's settings, read from `ini` once for all the request's uses.
  const HostSettings& host(const std::string& name) const;

 private:
  mutable std::map<std::string, HostSettings> host_settings_;
  mutable unsigned long settings_serial_ = 0;  // the ini they were read from
};

Viewer& viewer();

struct StartupOutcome {
  enum Kind { Ok, Help, Fatal } kind = Ok;
  // Configuration warnings, each a line's message: "<program>: " goes
  // before it on standard output, and a standard-error line is dated.
  std::vector<LineText> warnings;
  std::string text;      // help text, or the error message (without prefix)
  LineText error;        // the error message as its line cuts it
  int status = 0;        // exit status for Help and Fatal
  // In a web server, the marker (tqshow.warned) to hold `warned_identity`
  // once the warnings were written; none when they are said every time.
  Fd warned_marker;
  std::string warned_identity;
};

// Start-up steps 1 to 9 and the settings. `args` excludes the program path.
StartupOutcome startup(Viewer& v, const std::vector<std::string>& args, const Env& env);
// The warnings were written to standard error (`reached`), or were not: the
// marker is written only when they were, to a standard error that is not
// /dev/null, so that warnings lost are said by the next request again.
void warnings_written(StartupOutcome& o, bool reached);

// The request that lines on standard error name: its host and page keys
// ("-" for none), after each line of Log::to_stderr.
void name_request(const std::string& host, const std::string& page);
// Writes one line to standard error (the web server's log), formed as a
// gatherer's log line so that it can be matched to a request:
// "<date>  tqshow: <text> [host <host>, page <page>]", with one write.
// False when the line could not be written.
bool error_log(const LineText& text);

// A live report's command whose output went past kMaxOutput, and was ended
// there: one WARNING line through error_log naming `what` (which may name
// paths and commands).
void log_output_cut(const std::string& what);
// The line a page shows once for output that was cut, escaped.
Html output_cut_line();

// Writes "ERROR: <text>" through error_log and ends the program with the
// last child's exit code, else 1.
[[noreturn]] void fatal(const LineText& text);

// Ends the request once its answer is out: with `status`, or 1 when the
// answer could not be written whole (standard output gone, a full disk),
// which one line through error_log says with its reason.
[[noreturn]] void end_request(int status = 0);
// Ends the request at once with that line and 1: standard output was
// closed when the viewer started, so no answer can reach anyone.
[[noreturn]] void answer_unwritable(const std::string& why);

// Ends a page that has begun and cannot go on: the client gets one line
// "ERROR: <shown>", escaped, and the end of the document; `reason`, which may
// name paths and commands, goes to standard error only (the web server's
// logs) through `fatal`. `shown` names no server path or command.
[[noreturn]] void stop_page(const std::string& shown, const std::string& reason);

}  // namespace tq::show
