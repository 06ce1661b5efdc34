/*
 * Turns the text of a configuration file into sections of keys and answers questions about them.
 * read_config_file takes the bytes through a single descriptor, refuses what is no usable text,
 * and passes the rest to parse_config_text, which cuts it into lines and files each key under the
 * latest header. One mal-formed line withholds the whole Config, so a caller must test `config`
 * before using it and can turn a failed result into one line with unread_reason. The getters of
 * Config go through lookup and so share its fallback to :default:. scan_sections then reads hosts
 * and services out of the section names and depends on their byte order.
 */
#include "common/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/config/names.h"
#include "common/log/log.h"
#include "common/text/numbers.h"
#include "common/text/text.h"

namespace tq {

std::string Value::single() const {
  if (!is_list) return text;
  return list.empty() ? std::string() : list.back();
}

std::vector<std::string> Value::elements() const {
  if (is_list) return list;
  return {text};
}

// Creates the section by naming it, so even a Config built in code has :default: among its
// sections and section_names() lists it.
Config::Config() { sections[":default:"]; }

const Value* Config::lookup(const std::string& section,
                            const std::string& key) const {
  auto s = sections.find(section);
  if (s != sections.end()) {
    // The fallback is decided by the key's presence, not by its text: "key=" in the section hides
    // the value in :default:. The pointer returned leads into `sections` and lasts only as long as
    // that entry does.
    auto k = s->second.find(key);
    if (k != s->second.end()) return &k->second;
  }
  auto d = sections.find(":default:");
  if (d != sections.end()) {
    auto k = d->second.find(key);
    if (k != d->second.end()) return &k->second;
  }
  return nullptr;
}

std::string Config::get(const std::string& section, const std::string& key) const {
  const Value* v = lookup(section, key);
  return v ? v->single() : std::string();
}

bool Config::is_set(const std::string& section, const std::string& key) const {
  const Value* v = lookup(section, key);
  // An empty text or "0" in the section counts as not set although lookup found it, so get_or then
  // gives the caller's default and not the value in :default:.
  return v && !is_missing(v->single());
}

std::string Config::get_or(const std::string& section, const std::string& key,
                           const std::string& dflt) const {
  return is_set(section, key) ? get(section, key) : dflt;
}

std::string Config::joined(const std::string& section, const std::string& key) const {
  const Value* v = lookup(section, key);
  if (!v) return {};
  std::string out;
  if (v->is_list) {
    for (const auto& e : v->list) {
      // Leading empty elements leave no blank, but one in the middle does: {"", "a", "", "b"}
      // becomes "a" followed by two blanks and "b".
      if (!out.empty()) out += ' ';
      out += e;
    }
  } else {
    out = v->text;
  }
  return is_missing(out) ? std::string() : out;
}

// Blank and comment lines are told by these three alone: a line that holds
// a carriage return or vertical tab is neither.
static bool is_blank_tab_ff(char c) { return c == ' ' || c == '\t' || c == '\f'; }

static std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::map<std::string, std::string> Config::hash(const std::string& section,
                                                 const std::string& key) const {
  std::map<std::string, std::string> out;
  const Value* v = lookup(section, key);
  if (!v) return out;
  // A lone "0" is the way to say "no entries"; the test is skipped for lists, whose elements are
  // judged one by one below.
  if (!v->is_list && is_missing(v->text)) return out;
  for (const auto& el : v->elements()) {
    size_t eq = el.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = trim(el.substr(0, eq));
    size_t b = eq + 1;
    while (b < el.size() && is_space(el[b])) ++b;
    // A name given twice keeps its last value. Only the blanks before the value are dropped: "
    // Load = 5 " gives the name "Load" and the value "5 ".
    out[name] = el.substr(b);
  }
  return out;
}

std::string polling_setting(const Config& cfg) {
  // Because is_set takes "0" for missing, polling_interval=0 falls through to calling_interval.
  // The text is returned unchecked; polling_in_range judges the number read from it.
  return cfg.is_set(":system:", "polling_interval") ? cfg.get(":system:", "polling_interval")
                                                    : cfg.get_or(":system:", "calling_interval", fmt_g15(kDefaultPollingMinutes));
}

bool polling_in_range(double minutes) {
  // isfinite is needed for minus infinity, which would pass the comparison alone. Only the upper
  // end is limited here; zero and negative numbers pass.
  return std::isfinite(minutes) && minutes <= kMaxPollingMinutes;
}

std::string polling_range_warning(const std::string& setting, const std::string& text) {
  return "WARNING: " + setting + " '" + text + "' is out of range (at most " +
         fmt_g15(kMaxPollingMinutes) + " minutes), taking " + fmt_g15(kDefaultPollingMinutes);
}

bool is_disabled_value(const std::string& v) {
  // Blanks around the word and its case do not matter, so " Off " is disabled. An empty text
  // matches none of the words and therefore does not disable.
  const std::string t = ascii_lower(trim(v));
  static const char* words[] = {"0", "no", "not", "off", "false", "disable", "disabled", "-"};
  for (const char* w : words)
    if (t == w) return true;
  return false;
}

bool Config::disabled(const std::string& section) const {
  // A colon marks a host:service section, which has a key of its own. Since lookup falls back to
  // :default:, an "active=no" there switches off every host section that does not set the key
  // itself.
  const char* key = section.find(':') != std::string::npos ? "dbactive" : "active";
  const Value* v = lookup(section, key);
  if (!v || v->is_list) return false;
  return is_disabled_value(v->text);
}

bool Config::has_section(const std::string& section) const {
  return sections.count(section) != 0;
}

std::vector<std::string> Config::section_names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : sections) out.push_back(name);  // std::map: byte order
  return out;
}

// --- reader -----------------------------------------------------------------

static std::vector<std::string> config_file_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  size_t i = 0;
  // Skips a UTF-8 byte order mark, which would otherwise stand before the "[" of the first header
  // and make the file look as if it had no section.
  if (text.size() >= 3 && (unsigned char)text[0] == 0xEF &&
      (unsigned char)text[1] == 0xBB && (unsigned char)text[2] == 0xBF)
    i = 3;
  bool pending = false;  // characters since the last line end
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\x15') {
      lines.push_back(cur);
      cur.clear();
      pending = false;
    } else if (c == '\r') {
      lines.push_back(cur);
      cur.clear();
      pending = false;
      // Takes "\r\n" as one line end; without this each such line would be followed by an empty
      // one and the line numbers in messages would double.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
      pending = true;
    }
  }
  // A last line without a line end still counts. Empty lines at the end are then dropped, which
  // leaves the numbers of the lines before them unchanged.
  if (pending) lines.push_back(cur);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

static bool blank_line(const std::string& l) {
  for (char c : l)
    if (!is_blank_tab_ff(c)) return false;
  return true;
}

static bool comment_line(const std::string& l) {
  for (char c : l) {
    if (is_blank_tab_ff(c)) continue;
    return c == '#' || c == ';';
  }
  return false;
}

// "^\s*\[\s*(\S|\S.*\S)\s*\]\s*$"
static bool header_line(const std::string& l, std::string& name) {
  size_t b = 0, e = l.size();
  while (b < e && is_space(l[b])) ++b;
  while (e > b && is_space(l[e - 1])) --e;
  // The shortest header is "[a]", three characters. "[ ]" gets past this test but is refused below
  // for its empty name, and the caller then reports it as mal-formed unless it can be read as a
  // key line.
  if (e - b < 3 || l[b] != '[' || l[e - 1] != ']') return false;
  std::string inner = trim(l.substr(b + 1, e - b - 2));
  if (inner.empty()) return false;
  name = inner;
  return true;
}

// "^\s*([^=]*?[^=\s])\s*=\s*(.*)$"
static bool key_line(const std::string& l, std::string& key, std::string& value) {
  // The first "=" divides the line, so "a=b=c" gives the key "a" and the value "b=c". Blanks at
  // the end of the value are kept.
  size_t eq = l.find('=');
  if (eq == std::string::npos) return false;
  std::string k = trim(l.substr(0, eq));
  if (k.empty()) return false;
  size_t b = eq + 1;
  while (b < l.size() && is_space(l[b])) ++b;
  key = k;
  value = l.substr(b);
  return true;
}

// Adds a key to a section, or appends to the value already there. "ifs=a" and later "ifs=b" become
// the list {"a", "b"}, whose single() is "b"; `line` stays that of the first, while `used_line`
// moves to the second. An empty here-document adds no element, so `used_line` then stays as it
// was.
static void store(KeyMap& km, const std::string& key, Value v) {
  auto it = km.find(key);
  if (it == km.end()) {
    km.emplace(key, std::move(v));
    return;
  }
  Value& old = it->second;
  if (!old.is_list) {
    old.list = {old.text};
    old.text.clear();
    old.is_list = true;
  }
  const std::vector<std::string> more = v.elements();
  old.list.insert(old.list.end(), more.begin(), more.end());
  // single() takes the last element: the last key's.
  if (!more.empty()) old.used_line = v.used_line;
}

ReadResult parse_config_text(const std::string& text, const std::string& name) {
  ReadResult r;
  std::vector<std::string> lines = config_file_lines(text);
  bool starts = false;
  for (const auto& l : lines) {
    if (blank_line(l) || comment_line(l)) continue;
    size_t b = 0;
    while (b < l.size() && is_space(l[b])) ++b;
    // Only the bracket is looked for here; whether the header is well formed is left to the main
    // loop, which can report it with its line number.
    starts = b < l.size() && l[b] == '[';
    break;
  }
  if (!starts) {
    r.no_section = true;
    for (size_t i = 0; i < lines.size() && r.reason.empty(); ++i)
      if (!blank_line(lines[i]) && !comment_line(lines[i]))
        r.reason = "no section header before line " + std::to_string(i + 1);
    if (r.reason.empty()) r.reason = "holds nothing but blank and comment lines";
    return r;
  }

  Config cfg;
  cfg.file_name = name;
  // Points into cfg.sections. Map entries stay in place when others are added, so the pointer
  // holds until the next header. A header that comes again continues its earlier section.
  KeyMap* current = nullptr;
  // Needed when the first line begins with "[" but is no valid header: `current` is then still
  // null while key lines follow.
  KeyMap orphan;  // key lines before any header: kept nowhere
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    size_t lineno = i + 1;
    std::string sec, key, value;
    if (blank_line(l) || comment_line(l)) continue;
    if (header_line(l, sec)) {
      current = &cfg.sections[sec];
      continue;
    }
    if (!key_line(l, key, value)) {
      // Parsing goes on after an error, so that one reading reports every mal-formed line it
      // meets.
      r.errors.push_back("Line " + std::to_string(lineno) + " in file " + name +
                         " is mal-formed:\n\t" + l);
      continue;
    }
    Value v;
    v.line = v.used_line = static_cast<unsigned>(lineno);
    if (value.rfind("<<", 0) == 0) {
      std::string marker = value.substr(2);
      v.is_list = true;
      bool found = false;
      size_t j = i + 1;
      for (; j < lines.size(); ++j) {
        // The marker must be the whole line, with no blanks trimmed on either side. Lines before
        // it are taken as they are, including blank ones and those that look like comments or
        // headers.
        if (lines[j] == marker) {
          found = true;
          break;
        }
        v.list.push_back(lines[j]);
      }
      if (!found) {
        r.errors.push_back(std::to_string(lineno) + ": no end marker (\"" + marker +
                           "\") found");
        // The search has used up the rest of the text, so nothing is left to parse and the
        // unfinished key is not stored.
        i = lines.size();
        break;
      }
      // Stands on the marker line; the loop's own step then moves past it.
      i = j;
    } else {
      // A backslash at the end joins the next line on, leading blanks included: "a\" and "  b"
      // give "a  b". The joined line may end in a backslash itself, hence the loop. On the last
      // line the backslash is simply dropped.
      while (!value.empty() && value.back() == '\\') {
        value.pop_back();
        if (i + 1 < lines.size()) value += lines[++i];
        else break;
      }
      v.text = value;
    }
    store(current ? *current : orphan, key, std::move(v));
  }
  cfg.sections[":default:"];
  static unsigned long texts_read = 0;
  // Counted before the error check, so a refused text uses up a number too; the first text gets 1,
  // which keeps 0 for a Config built in code.
  cfg.serial = ++texts_read;
  if (!r.errors.empty()) return r;
  r.config = std::move(cfg);
  return r;
}

namespace {

// The configuration's bytes, read through one descriptor; false with
// `r.missing` or `r.reason` set when there is nothing to parse.
bool read_config_bytes(const std::string& path, std::string& text, ReadResult& r) {
  // Non-blocking, so that a FIFO in its place cannot hold the program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Kept at once, since later calls may change errno.
    const int e = errno;
    // A file that is not there is said only when no candidate is read; one
    // that a directory on its path keeps from us is a reason like any other.
    if (e == ENOENT || e == ENOTDIR) r.missing = true;
    else r.reason = errno_text(e);
    return false;
  }
  // Asking the open descriptor, not the path, makes these checks apply to the very file that is
  // read, even if the path is replaced meanwhile.
  struct stat& st = r.file;
  if (::fstat(fd, &st) != 0) r.reason = errno_text(errno);
  else if (S_ISDIR(st.st_mode)) r.reason = "is a directory";
  else if (!S_ISREG(st.st_mode)) r.reason = "is not a regular file";
  else if (static_cast<unsigned long long>(st.st_size) > kMaxConfigSize)
    r.reason = "is larger than 16 MiB (" + std::to_string(st.st_size) + " bytes), not read";
  if (!r.reason.empty()) {
    ::close(fd);
    return false;
  }
  // The size fstat gave and one byte more, to see a file that grew since.
  size_t want = static_cast<size_t>(st.st_size) + 1, got = 0;
  int err = 0;
  for (;;) {
    text.resize(want);
    const ssize_t n = ::read(fd, text.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (got > kMaxConfigSize) break;
    // For a file of 100 bytes `want` is 101: one read gives 100, the next gives 0 and ends the
    // loop. If 101 arrive, the file has grown and `want` becomes 202. The cap is one byte past the
    // limit, so that a file too large is noticed by the test above, which also keeps the room for
    // the next read from being zero.
    if (got == want) want = std::min<size_t>(2 * want, kMaxConfigSize + 1);
  }
  ::close(fd);
  text.resize(got);
  if (err != 0) r.reason = errno_text(err);
  else if (got > kMaxConfigSize) r.reason = "is larger than 16 MiB, not read";
  else if (got == 0) r.reason = "is empty";
  else if (const void* nul = std::memchr(text.data(), '\0', got))
    r.reason = "is not text (a NUL byte at offset " +
               std::to_string(static_cast<const char*>(nul) - text.data()) + ")";
  return r.reason.empty();
}

}  // namespace

ReadResult read_config_file(const std::string& path) {
  ReadResult r;
  std::string text;
  if (!read_config_bytes(path, text, r)) return r;
  ReadResult parsed = parse_config_text(text, path);
  // parse_config_text makes a result of its own that knows nothing of the file, so the status
  // taken at opening is carried over.
  parsed.file = r.file;
  return parsed;
}

LineText unread_reason(const ReadResult& r) {
  if (r.missing) return errno_text(ENOENT);
  if (r.errors.empty()) return r.reason;
  LineText out;
  for (const std::string& e : r.errors) {
    if (!out.empty()) out += " ";
    // The quoted line of a mal-formed one follows it after a blank.
    const std::size_t at = e.find("\n\t");
    if (at == std::string::npos) {
      out += e;
      continue;
    }
    out += e.substr(0, at) + " ";
    // Steps over the newline and the tab, so that only the offending line itself is quoted and the
    // message stays on one line.
    out += quoted(e.substr(at + 2));
  }
  return out;
}

LineText unread_warning(const std::string& file, const ReadResult& r) {
  return "WARNING: could not read " + file + ": " + unread_reason(r);
}

// Works in one pass because "h" sorts before "h:2500", so a host is entered before its services
// are met. They need not be neighbours, as "h-x" sorts between them, so the host is looked up in
// the map and not remembered from the last step.
Scan scan_sections(const Config& cfg) {
  Scan s;
  for (const auto& name : cfg.section_names()) {
    if (!name.empty() && name[0] == ':') continue;
    size_t c = name.find(':');
    if (c != std::string::npos) {
      std::string host = name.substr(0, c);
      std::string rest = name.substr(c + 1);
      std::string svc = rest.substr(0, rest.find(':'));
      auto it = s.services.find(host);
      if (it == s.services.end()) {
        // An invalid host was left out of the list on purpose: its services go too.
        if (!valid_name(host)) {
          s.invalid.push_back(name);
          continue;
        }
        // Ends the scan at once; the hosts and services gathered so far stay in the result, so
        // `error` has to be checked first.
        s.error = cfg.file_name + ": [" + host + ":" + svc + "]: host " + host +
                  " is not yet defined";
        return s;
      }
      if (!valid_name(svc)) {
        s.invalid.push_back(name);
        continue;
      }
      it->second.push_back(svc);
      continue;
    }
    if (!valid_name(name)) {
      s.invalid.push_back(name);
      continue;
    }
    s.hosts.push_back(name);
    // Enters the host with an empty service list, the entry that later service sections look for.
    s.services[name];
  }
  // [h:2500] and [h:2500:x] name one service.
  for (auto& [host, svcs] : s.services) {
    // unique drops only neighbours, and equal words can lie apart: [h:2500], [h:25001], [h:2500:x]
    // give 2500, 25001, 2500.
    std::sort(svcs.begin(), svcs.end());
    svcs.erase(std::unique(svcs.begin(), svcs.end()), svcs.end());
  }
  return s;
}

// An argument or TRELVIX_INI goes ahead of the usual places but does not replace them; those stay
// in the list as later candidates.
std::vector<std::string> config_candidates(const std::string& arg,
                                           const std::string& home) {
  std::vector<std::string> c;
  if (!is_missing(arg)) c.push_back(arg);
  const char* ini = std::getenv("TRELVIX_INI");
  if (!is_missing(ini)) c.push_back(ini);
  c.push_back(home + "/trelvix.ini");
  const char* h = std::getenv("HOME");
  if (h && *h) c.push_back(std::string(h) + "/trelvix.ini");
  c.push_back("/etc/trelvix.ini");
  return unique_candidates(std::move(c));
}

static std::string without_double_slashes(const std::string& path) {
  std::string out;
  for (char ch : path)
    if (ch != '/' || out.empty() || out.back() != '/') out += ch;
  return out;
}

std::vector<std::string> unique_candidates(std::vector<std::string> candidates) {
  std::vector<std::string> out, seen;
  for (std::string& c : candidates) {
    // The shortened path serves only for comparing; the list keeps the first spelling given. Links
    // and "." parts are not resolved, so such paths to one file remain separate.
    std::string key = without_double_slashes(c);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace tq
