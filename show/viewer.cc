#include "show/viewer.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "common/config/configkeys.h"
#include "common/config/names.h"
#include "common/config/ostype.h"
#include "common/flagdir/flagnames.h"
#include "common/log/log.h"
#include "common/net/probe.h"
#include "common/proc/proc.h"
#include "common/text/commit_line.h"
#include "common/text/text.h"
#include "show/out.h"

namespace tq::show {

Viewer& viewer() {
  static Viewer v;
  return v;
}

namespace {
// A query value as a log may hold it: escaped as every passed-on text is,
// and not longer than a name needs to be.
std::string log_safe(const std::string& value) {
  if (value.empty()) return "-";
  return shown(value, 100);
}
}  // namespace

void name_request(const std::string& host, const std::string& page) {
  Log::get().stderr_suffix = " [host " + log_safe(host) + ", page " + log_safe(page) + "]";
}

bool error_log(const LineText& text) {
  // One line per report: a line end within it stands as a blank.
  LineText one;
  const auto& parts = text.parts();
  for (const auto& part : parts) {
    std::string t = part.text;
    if (&part == &parts.back())
      while (!t.empty() && t.back() == '\n') t.pop_back();
    for (char& c : t)
      if (c == '\n') c = ' ';
    if (part.outside)
      one += quoted(std::move(t));
    else
      one += t;
  }
  // Under this program's name, whatever Log held before.
  Log& log = Log::get();
  log.program = kName;
  return log.to_stderr(one);
}

namespace {
// A live report's command is ended at the cap: what it would have sent
// after that is never read.
std::string cut_text() {
  return "output cut at " + std::to_string(kMaxOutput) + " bytes, the command was ended";
}
}  // namespace

void log_output_cut(const std::string& what) { error_log("WARNING: " + what + ": " + cut_text()); }

Html output_cut_line() { return Html(Lit("\n")) + html_text("[" + cut_text() + "]") + Lit("\n"); }

namespace {
// Says once why the answer could not be written; true when it could not.
bool answer_lost() {
  int err = out().write_error();
  if (err == 0 && std::fflush(stdout) != 0) err = errno;
  if (err == 0) return false;
  static bool said = false;
  if (!said) error_log("ERROR: could not write the answer: " + errno_text(err));
  said = true;
  return true;
}
}  // namespace

void end_request(int status) {
  out().flush();
  const bool lost = answer_lost();
  std::exit(status == 0 && lost ? 1 : status);
}

void answer_unwritable(const std::string& why) {
  error_log("ERROR: could not write the answer: " + why);
  std::exit(1);
}

void fatal(const LineText& text) {
  error_log("ERROR: " + text);
  const int code = Log::get().error_status;
  answer_lost();
  std::exit(code);
}

void stop_page(const std::string& shown, const std::string& reason) {
  Out& o = out();
  if (!o.at_line_start()) o << Lit("\n");
  o << Lit("ERROR: ") << html_text(shown + " (details are in the web server's logs)")
    << Lit("\n</body>\n</html>\n");
  o.flush();
  fatal(reason);
}

const HostSettings& Viewer::host(const std::string& name) const {
  // Settings read from an earlier configuration go with it.
  if (ini.serial != settings_serial_) {
    host_settings_.clear();
    settings_serial_ = ini.serial;
  }
  auto it = host_settings_.find(name);
  if (it == host_settings_.end()) it = host_settings_.emplace(name, read_host_settings(ini, name)).first;
  return it->second;
}

FlagSnapshot& Viewer::flag_snapshot() {
  if (!exists) {
    // All the port rule may ask for: each host's databases and the ports of
    // its TCP services.
    std::vector<std::pair<std::string, std::string>> ports;
    for (const auto& h : hosts) {
      if (auto d = db.find(h); d != db.end())
        for (const auto& service : d->second) ports.emplace_back(h, service);
      for (const auto& [name, port] : hash(h, "TCP_services")) ports.emplace_back(h, port);
    }
    exists = port_flag_snapshot(flagdir, ports);
  }
  return *exists;
}

const IconTable& Viewer::status_icons() const {
  if (icons.empty()) icons = build_icon_table(settings.colour("gError"));
  return icons;
}

bool Viewer::host_configured(const std::string& host) const {
  return clean_text(host) && valid_name(host) && hosts.count(host) > 0;
}

bool Viewer::service_configured(const std::string& host, const std::string& service) const {
  if (!host_configured(host) || !clean_text(service) || !valid_name(service)) return false;
  auto it = db.find(host);
  return it != db.end() && it->second.count(service) > 0;
}

namespace {

// A host switch, or for a host:service section its database switch; one
// written as a list (a repeated key) counts by its last line.
bool switched_off(const Config& ini, const std::string& section, const char* host_key,
                  const char* db_key) {
  const Value* v =
      ini.lookup(section, section.find(':') != std::string::npos ? db_key : host_key);
  return v && is_disabled_value(v->single());
}

}  // namespace

bool Viewer::disabled(const std::string& section) const {
  return switched_off(ini, section, "active", "dbactive");
}

bool Viewer::disabled_email(const std::string& section) const {
  return switched_off(ini, section, "email", "dbemail");
}

// ---- settings ---------------------------------------------------------

namespace {

long whole(double d) {
  if (d > 1e12) return 1000000000000L;  // keeps the sums below in range
  if (d < -1e12) return -1000000000000L;
  return static_cast<long>(d);
}

}  // namespace

std::vector<std::string> blank_words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

std::vector<std::string> bar_spec_fields(const std::string& spec) {
  static const char* const dflt[8] = {"0000ff", "8fffff", "90", "ffff00",
                                      "8fffff", "95",     "ff0000", "ffc0c0"};
  std::vector<std::string> pieces(1);
  for (char c : spec) {
    if (c == ':' || c == ',' || is_space(c))
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  std::vector<std::string> f(8);
  for (int i = 0; i < 8; ++i) {
    const std::string p = i < static_cast<int>(pieces.size()) ? pieces[i] : "";
    f[i] = is_missing(p) ? dflt[i] : p;
  }
  return f;
}

std::pair<std::string, std::string> parse_admin(const std::string& to_item) {
  std::string line = to_item.substr(0, to_item.find('\n'));
  std::size_t gt = line.rfind('>');
  if (gt == std::string::npos || gt < 2) return {};
  std::size_t lt = line.rfind('<', gt - 2);
  if (lt == std::string::npos) return {};
  return {line.substr(0, lt), line.substr(lt + 1, gt - lt - 1)};
}

namespace {

// A number setting, by its leading number: nullopt when it is not set, and
// when it has no leading number, which a warning then tells with the
// default taken.
struct NumberSettings {
  const Config& ini;
  std::vector<std::string>* warnings;

  std::optional<double> operator()(const char* section, const char* key,
                                   const std::string& dflt) const {
    if (!ini.is_set(section, key)) return std::nullopt;
    const std::string t = ini.get(section, key);
    if (std::optional<double> n = setting_number(t)) return n;
    warn(section, key, "is no number", dflt);
    return std::nullopt;
  }

  // A time beyond its range: the default, told.
  void warn(const char* section, const char* key, const std::string& why,
            const std::string& dflt) const {
    if (warnings)
      warnings->push_back("WARNING: " + ini.file_name + ": [" + section + "] " + key + " '" +
                          ini.get(section, key) + "' " + why + "; taking " + dflt);
  }
};

}  // namespace

ViewerSettings compute_settings(const Config& ini, const std::string& home,
                                std::vector<std::string>* warnings) {
  ViewerSettings s;
  const NumberSettings number{ini, warnings};
  const Value* ui = ini.lookup(":system:", "UNIX_info");
  s.unix_info = ini.is_set(":system:", "UNIX_info") && !is_disabled_value(ui->single());
  for (std::size_t i = 0; i < Colours::kCount; ++i) {
    const ColourSetting& c = kColourSettings[i];
    s.color.by_row(i) = ini.get_or(c.section, c.cfg_key, c.dflt);
  }
  s.background_file = ini.get_or(":system:", "background", "bg.jpg");

  s.polling_interval = polling_setting(ini);
  std::optional<double> minutes = setting_number(s.polling_interval);
  if (!minutes || !polling_in_range(*minutes)) {
    // Past a day, as the gatherers take it: no page waits longer.
    if (warnings)
      warnings->push_back(
          minutes ? polling_range_warning(ini.file_name + ": polling interval", s.polling_interval)
                  : "WARNING: " + ini.file_name + ": polling interval '" + s.polling_interval +
                        "' is no number of minutes; taking " + fmt_g15(kDefaultPollingMinutes));
    s.polling_interval = fmt_g15(kDefaultPollingMinutes);
    minutes.reset();
  }
  long refresh2 = whole(minutes.value_or(kDefaultPollingMinutes) * 60);
  s.page_refresh2 = refresh2 > 0 ? refresh2 : 300;

  long gw = whole(number(":graph:", "width", "388").value_or(0));
  // Capped so that one request cannot make librrd allocate without bound.
  s.gwidth = gw < 388 ? 388 : gw > 4000 ? 4000 : gw;
  s.width = s.gwidth + 96;
  long gh = whole(number(":graph:", "height", "96").value_or(0));
  s.gheight = gh < 96 ? 96 : gh > 4000 ? 4000 : gh;
  s.height = s.gheight + 72;
  if (ini.is_set(":graph:", "ygrid")) s.ygrid = blank_words(ini.get(":graph:", "ygrid"));
  s.orientation = ini.get(":graph:", "layout") == "square" ? "square" : "vertical";

  if (std::optional<double> bw = number(":bar:", "width", "202"))
    s.bwidth = whole(*bw) < 102 ? 102 : whole(*bw);
  long bh = whole(number(":bar:", "height", "9").value_or(0));
  s.bheight = bh < 4 ? 9 : bh;

  s.tqstats = ini.get_or(":system:", "statdir", home + "/stats");
  s.page_charset = ini.get_or(":system:", "charset", "iso-8859-1");
  if (std::optional<double> r = number(":system:", "refresh", "30")) {
    s.page_refresh = whole(*r) > 0 ? whole(*r) : 300;
    if (*r > kLongestRefresh) {
      number.warn(":system:", "refresh", "is more than " + fmt_g15(kLongestRefresh) + " seconds",
                  "300");
      s.page_refresh = 300;
    }
  }
  // A live report's commands are stopped after this many seconds; a value
  // that is no number of seconds up to a day keeps the default.
  if (std::optional<double> sec =
          number(":system:", "report_timeout", fmt_g15(kDefaultReportTimeout))) {
    if (*sec > 0 && *sec <= kLongestReportTimeout)
      s.report_timeout = *sec;
    else
      number.warn(":system:", "report_timeout",
                  "is no number of seconds above 0 up to " + fmt_g15(kLongestReportTimeout),
                  fmt_g15(kDefaultReportTimeout));
  }
  auto mail = ini.hash(":default:", "MAIL");
  if (auto it = mail.find("To"); it != mail.end())
    std::tie(s.to_whom, s.to_where) = parse_admin(it->second);
  return s;
}

// ---- start-up -----------------------------------------------------------

namespace {

bool is_plain_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Path buffers on the heap: a request's stack stays within the pages it
// starts with.
std::string resolved(const std::string& p) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  return r ? std::string(r.get()) : p;
}

std::string find_home(const Env& env) {
  std::string home;
  if (env.is_set("SCRIPT_FILENAME")) {
    std::string sf = *env.get("SCRIPT_FILENAME");
    std::string copy = sf;
    home = resolved(::dirname(copy.data()));
  } else if (env.is_set("TRELVIX")) {
    home = *env.get("TRELVIX");
  } else {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    home = cwd ? resolved(cwd.get()) : ".";
  }
  if (home.size() >= 5 && home.compare(home.size() - 5, 5, "/bin/") == 0)
    home.resize(home.size() - 5);
  else if (home.size() >= 4 && home.compare(home.size() - 4, 4, "/bin") == 0)
    home.resize(home.size() - 4);
  return home;
}

}  // namespace

namespace {

StartupOutcome help_outcome() {
  StartupOutcome o;
  o.kind = StartupOutcome::Help;
  o.text = std::string(kBanner) + "\n " + tq::kReleaseLine + "\n " + tq::kCommitLine + "\n " + kName +
           ": CGI script creates Web pages and graphs containing system statistics\n\n"
           " Usage: " + kName + " [-help]\n\n";
  return o;
}

// A configuration file as read: its name, and what changes with any write
// or replacement of it.
std::string file_identity(const std::string& path, const struct stat& st) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%llu %llu %lld %lld.%09ld %lld.%09ld",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  return path + "\n" + buf + "\n";
}

// False when the marker already holds `identity`: its warnings were
// written. Otherwise true, and the marker is kept open in `o` to be made to
// hold it once they are (warnings_written). A marker that cannot be read
// or written (not ours to write) leaves the warnings to every request; one
// that is no file of ours is never believed, and `refused` says what it is.
bool first_warned(const std::string& marker, const std::string& identity, StartupOutcome& o,
                  std::string& refused) {
  FlagFile f = open_flag_file(marker, O_RDWR | O_CREAT, 0644, true);
  refused = f.refused;
  if (!f.fd.valid()) return true;
  std::string held(identity.size() + 1, '\0');
  const bool same = ::pread(f.fd.get(), held.data(), held.size(), 0) ==
                        static_cast<ssize_t>(identity.size()) &&
                    held.compare(0, identity.size(), identity) == 0;
  if (same) return false;
  o.warned_marker = std::move(f.fd);
  o.warned_identity = identity;
  return true;
}

// Whether standard error is /dev/null: what a closed one is opened on, so
// nobody reads what goes there.
bool stderr_is_null() {
  struct stat err {}, null {};
  return ::fstat(2, &err) == 0 && S_ISCHR(err.st_mode) && ::stat("/dev/null", &null) == 0 &&
         err.st_rdev == null.st_rdev;
}

}  // namespace

void warnings_written(StartupOutcome& o, bool reached) {
  if (!o.warned_marker.valid()) return;
  // Warnings lost (standard error closed or full) are said by the next
  // request again, not never.
  if (reached && !stderr_is_null() &&
      ::ftruncate(o.warned_marker.get(), 0) == 0)
    write_all(o.warned_marker.get(), o.warned_identity);
  o.warned_marker.reset();
}

namespace {

void fail(StartupOutcome& o, LineText text) {
  o.kind = StartupOutcome::Fatal;
  o.text = text.flat();
  o.error = std::move(text);
  o.status = 1;
}

// The files a configuration is looked for in, in order.
std::vector<std::string> config_candidates(const Viewer& v, const std::string& arg1,
                                           const Env& env) {
  std::vector<std::string> c;
  c.push_back(v.home + "/" + kName + ".ini");
  if (!arg1.empty() && is_plain_file(arg1)) c.push_back(arg1);
  if (env.is_set("TRELVIX_INI")) c.push_back(*env.get("TRELVIX_INI"));
  c.push_back(v.home + "/trelvix.ini");
  if (!env.get("HOME").value_or("").empty()) c.push_back(*env.get("HOME") + "/trelvix.ini");
  c.push_back("/etc/trelvix.ini");
  return unique_candidates(std::move(c));
}

// The first candidate that reads as a configuration; false when none does.
// `identity` is that of the file as it was before it was read.
bool read_configuration(Viewer& v, StartupOutcome& o, std::string& identity) {
  // Why each candidate was not read is put into words only when none is.
  std::vector<ReadResult> unread;
  for (const auto& c : v.candidates) {
    ReadResult r = read_config_file(c);
    if (!r.config) {
      if (!r.missing) o.warnings.push_back(unread_warning(c, r));
      unread.push_back(std::move(r));
      continue;
    }
    v.ini = std::move(*r.config);
    v.config_file = c;
    v.ini.file_name = v.config_file;
    identity = file_identity(c, r.file);
    return true;
  }
  std::string list;
  LineText reasons;
  for (std::size_t i = 0; i < v.candidates.size(); ++i) {
    if (i) list += ' ', reasons += "; ";
    list += v.candidates[i];
    reasons += v.candidates[i] + ": " + unread_reason(unread[i]);
  }
  fail(o, "no config files found in (" + list + "): " + reasons);
  return false;
}

// The hosts and database services the pages may name; false when the
// configuration names a service of an unknown host.
bool take_sections(Viewer& v, StartupOutcome& o) {
  Scan scan = scan_sections(v.ini);
  if (!scan.error.empty()) {
    fail(o, scan.error);
    return false;
  }
  v.hosts.clear();
  v.db.clear();
  for (const auto& h : scan.hosts) v.hosts.insert(h);
  // A section such as [h:2500:x] names no section the pages could read, so
  // it forms no service; [h:2500] still does.
  for (const auto& name : v.ini.section_names())
    if (!name.empty() && name[0] != ':' && name.find(':') != name.rfind(':'))
      o.warnings.push_back("WARNING: " + v.config_file + ": [" + quoted(name) +
                           "]: more than one \":\" in a section name; no database service");
  for (const auto& [h, svcs] : scan.services)
    for (const auto& svc : svcs)
      if (v.ini.has_section(h + ":" + svc)) v.db[h].insert(svc);
  return true;
}

void add_environment_warnings(const Viewer& v, std::vector<LineText>& said) {
  for (const auto& line : environment_warnings(v.ini))
    said.push_back("WARNING: " + v.config_file + ": " + line);
}

bool open_flag_dir(Viewer& v, StartupOutcome& o) {
  v.flagdir = v.ini.get_or(":system:", "flagdir", "/tmp/trelvix");
  if (std::string err = make_flag_dir(v.flagdir); !err.empty()) {
    fail(o, "could not create flag directory: " + err);
    return false;
  }
  if (std::string why = check_flagdir(v.flagdir); !why.empty()) {
    fail(o, "refusing flag directory: " + why);
    return false;
  }
  return true;
}

}  // namespace

StartupOutcome startup(Viewer& v, const std::vector<std::string>& args, const Env& env) {
  v.cgi = env.get("REQUEST_METHOD").has_value();
  // Inside a web server the command line is neither a request nor a file.
  std::string arg1 = (!v.cgi && !args.empty()) ? args[0] : std::string();
  if (!v.cgi && is_help_word(arg1)) return help_outcome();

  StartupOutcome o;
  v.exists.reset();
  v.icons.clear();
  v.home = find_home(env);
  if (::chdir(v.home.c_str()) != 0) { /* goes on where it is */ }
  v.candidates = config_candidates(v, arg1, env);
  std::string identity;
  if (!read_configuration(v, o, identity) || !take_sections(v, o)) return o;
  // One pass over the keys with a lookup in a sorted table: cheaper than
  // the marker's open and read, which only a configuration with something
  // to say pays.
  std::vector<LineText> said = unknown_key_warnings(v.ini);
  for (auto& line : number_warnings(v.ini, kTqshow)) said.push_back(std::move(line));
  add_environment_warnings(v, said);
  if (!open_flag_dir(v, o)) {
    o.warnings.insert(o.warnings.end(), said.begin(), said.end());
    return o;
  }
  std::vector<std::string> value_warnings;
  v.settings = compute_settings(v.ini, v.home, &value_warnings);
  for (const auto& line : value_warnings) said.push_back(line);
  // Every request of a web server would repeat them: said once for each
  // configuration, as the command line says them every time.
  std::string refused;
  if (!said.empty() &&
      (!v.cgi || first_warned(warned_marker_path(v.flagdir), identity, o, refused)))
    o.warnings.insert(o.warnings.end(), said.begin(), said.end());
  if (!refused.empty()) o.warnings.push_back("ERROR: " + refused);
  return o;
}

}  // namespace tq::show
