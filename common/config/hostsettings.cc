/*
 * Collects a host's settings into one struct with defaults filled in, and derives the environment
 * and probe timeout that go with them. Environment entries are layered in maps, from :default: to
 * host to database, so a later layer replaces a name and the final list comes out sorted by name.
 * Timeouts go through one parser and then a ceiling, whose warning is handed back as text for the
 * caller to report.
 */
#include "common/config/hostsettings.h"

#include "common/config/names.h"
#include "common/text/numbers.h"
#include "common/text/text.h"

namespace tq {

namespace {

std::string setting(const Config& cfg, const std::string& host, const char* key,
                    const std::string& dflt = "") {
  return cfg.get_or(host, key, dflt);
}

NameList name_list(const Config& cfg, const std::string& host, const char* key) {
  NameList l;
  const std::string joined = cfg.joined(host, key);  // "" when not set
  l.set = !joined.empty();
  if (l.set) l.items = split_list(joined);
  return l;
}

std::vector<std::string> entries_of(const std::map<std::string, std::string>& m) {
  std::vector<std::string> env;
  env.reserve(m.size());
  for (const auto& [name, value] : m) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

std::map<std::string, std::string> environment_entries(const Config& cfg,
                                                        const std::string& section) {
  std::map<std::string, std::string> m = cfg.hash(section, "ENV");
  // An entry under the empty name would otherwise reach entries_of and come out as "=value".
  m.erase("");
  return m;
}

HostSettings read_host_settings(const Config& cfg, const std::string& host) {
  HostSettings h;
  h.name = host;
  h.ostype_text = setting(cfg, host, "ostype");
  h.ostype = OsType(ascii_lower(h.ostype_text));
  // The field's own initialiser is passed as the default, so the header stays the one place where
  // that default is written; pingmode does the same.
  h.remsh = setting(cfg, host, "remsh", h.remsh);
  h.remuser = setting(cfg, host, "remuser");
  h.remenv = setting(cfg, host, "remenv");
  h.ifs = name_list(cfg, host, "ifs");
  h.fss = name_list(cfg, host, "fss");
  std::map<std::string, std::string> env = environment_entries(cfg, ":default:");
  // With A=1 and B=2 in :default: and B=3 for the host, the result is A=1, B=3.
  for (auto& [name, value] : environment_entries(cfg, host)) env[name] = std::move(value);
  h.env = entries_of(env);
  h.pingmode = setting(cfg, host, "pingmode", h.pingmode);
  h.timeout = setting(cfg, host, "timeout");
  ProbeTimeout t = probe_timeout(cfg, host);
  h.ping_timeout = t.seconds;
  h.timeout_warning = std::move(t.warning);
  return h;
}

std::optional<double> parse_timeout(const std::string& text, bool set, double dflt) {
  if (!set) return dflt;
  const std::optional<double> v = setting_number(text);
  // Written as a negated comparison so that a NaN is refused along with zero and negative numbers.
  if (!v || !(*v > 0)) return std::nullopt;
  return v;
}

ProbeTimeout probe_timeout(const Config& cfg, const std::string& section) {
  const std::string t = setting(cfg, section, "timeout");
  ProbeTimeout r{t, parse_timeout(t, !t.empty()), ""};
  // Each try waits this long, and a page or a pass waits for its tries.
  if (r.seconds && !(*r.seconds <= kLongestProbeTimeout)) {
    // Exactly 60 is kept, while 90 becomes 2 with a warning. A value that parse_timeout refused
    // has no seconds and passes by here without one.
    r.seconds = kDefaultProbeTimeout;
    r.warning = "WARNING: [" + section + "]: timeout '" + t + "' is more than " +
                fmt_g15(kLongestProbeTimeout) + " seconds; taking " +
                fmt_g15(kDefaultProbeTimeout);
  }
  return r;
}

std::vector<std::string> database_environment(const Config& cfg, const HostSettings& host,
                                              const std::string& section) {
  std::map<std::string, std::string> env;
  for (const std::string& e : host.env) {
    // Cuts at the first "=", so a value may contain more of them: OPTS=a=b gives the name OPTS and
    // the value a=b.
    const size_t eq = e.find('=');
    env[e.substr(0, eq)] = e.substr(eq + 1);
  }
  for (auto& [name, value] : environment_entries(cfg, section)) env[name] = std::move(value);
  return entries_of(env);
}

std::vector<LineText> environment_warnings(const Config& cfg) {
  std::vector<LineText> lines;
  for (const auto& [section, keys] : cfg.sections) {
    auto k = keys.find("ENV");
    if (k == keys.end()) continue;
    const Value& v = k->second;
    if (!v.is_list && is_missing(v.text)) continue;
    const std::vector<std::string> items = v.elements();
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string& item = items[i];
      const size_t eq = item.find('=');
      // Counts the blanks before the "=". In an item without one, eq is npos and the size test
      // ends the scan; in "  =x" both b and eq are 2, so the item is reported.
      size_t b = 0;
      while (b < eq && b < item.size() && is_space(item[b])) ++b;
      if (eq == std::string::npos || b == eq)
        lines.push_back("[" + quoted(section) + "]: ENV item " + std::to_string(i + 1) +
                        " has no name; left out");
    }
  }
  return lines;
}

}  // namespace tq
