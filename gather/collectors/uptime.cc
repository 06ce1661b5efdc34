// uptime (user count, seconds since boot, load averages) and ps (process
// count). The layouts are alike on every OS type.
#include <cctype>

#include "gather/collectors/parse.h"
#include "gather/collectors/run.h"
#include "gather/collectors/fields.h"
#include "common/text/text.h"

namespace tq::collectors {

namespace parse {

namespace {

// The result is a view into the caller's text, so it lives only as long as that text; all-space
// input comes back empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Seconds of one comma-separated piece such as "3:04", "42 min", "3 hr(s)".
std::optional<long> piece_seconds(std::string_view p) {
  size_t i = 0;
  while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i]))) ++i;
  // Nine digits at most keep std::stol from throwing out of range, which nothing here catches.
  if (i == 0 || i > 9) return std::nullopt;
  long n = std::stol(std::string(p.substr(0, i)));
  std::string_view rest = p.substr(i);
  if (!rest.empty() && rest[0] == ':') {
    std::string_view mm = rest.substr(1);
    // Minutes need exactly two characters: "3:4" and "3:04:05" are refused. "3:04" gives 3 * 3600
    // + 4 * 60 = 11040.
    if (mm.size() != 2 || !is_count(mm)) return std::nullopt;
    return n * 3600 + std::stol(std::string(mm)) * 60;
  }
  // A bare number has no unit to scale by, and "42min" without the space is refused too.
  if (rest.empty() || !is_space(rest[0])) return std::nullopt;
  std::string unit = ascii_lower(trim(rest));
  static const struct { const char* word; long factor; } units[] = {
      {"day", 86400},   {"days", 86400},   {"day(s)", 86400},
      {"hr", 3600},     {"hrs", 3600},     {"hr(s)", 3600},
      {"hour", 3600},   {"hours", 3600},   {"hour(s)", 3600},
      {"min", 60},      {"mins", 60},      {"min(s)", 60},
      {"minute", 60},   {"minutes", 60},   {"minute(s)", 60},
      {"sec", 1},       {"secs", 1},       {"sec(s)", 1},
      {"second", 1},    {"seconds", 1},    {"second(s)", 1},
  };
  for (const auto& u : units)
    if (unit == u.word) return n * u.factor;
  return std::nullopt;
}

// "load average: 0.10, 0.20, 0.30" anywhere in the text.
bool load_averages(std::string_view t, std::string& m1, std::string& m5) {
  // A failed match at one "load" moves on to the next, so the word may turn up earlier in the
  // text, say in a host name. m1 and m5 are written only once the whole pattern has matched.
  for (size_t at = t.find("load"); at != std::string_view::npos;
       at = t.find("load", at + 1)) {
    size_t i = at + 4;
    auto skip_ws = [&](bool need) {
      size_t s = i;
      while (i < t.size() && is_space(t[i])) ++i;
      return !need || i > s;
    };
    auto num = [&](std::string& out) {
      size_t s = i;
      while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.')) ++i;
      out.assign(t.substr(s, i - s));
      return is_number(out);
    };
    std::string a, b, c;
    if (!skip_ws(true)) continue;
    if (t.substr(i, 8) != "average:") continue;
    i += 8;
    if (!skip_ws(true) || !num(a)) continue;
    if (i >= t.size() || t[i] != ',') continue;
    ++i;
    if (!skip_ws(true) || !num(b)) continue;
    if (i >= t.size() || t[i] != ',') continue;
    ++i;
    // The third average is not returned, but must be there: a line cut off after two numbers is no
    // reading.
    if (!skip_ws(true) || !num(c)) continue;
    m1 = a;
    m5 = b;
    return true;
  }
  return false;
}

}  // namespace

// Adds up the comma-separated pieces: "12 days,  3:04" is 1036800 + 11040 = 1047840. One
// unreadable piece voids the whole sum, since a partial one would pass for a shorter up-time.
std::optional<long> uptime_seconds(const std::string& up) {
  long total = 0;
  bool any = false;
  std::string_view s(up);
  while (!s.empty()) {
    size_t comma = s.find(',');
    std::string_view piece = trim(s.substr(0, comma));
    s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
    // Doubled or trailing commas leave empty pieces, which count as nothing; text with no other
    // piece gives no value.
    if (piece.empty()) continue;
    auto v = piece_seconds(piece);
    if (!v) return std::nullopt;
    total += *v;
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

// Always returns a result; what could not be read is simply not set in it. `load` may be null.
std::optional<UptimeResult> uptime(const std::string& text, Map* load) {
  UptimeResult r;
  // The up-time and the user count stand on the line that holds " up ".
  for (std::string_view line : lines_of(text)) {
    size_t up = std::string_view::npos;
    for (size_t at = line.find("up"); at != std::string_view::npos;
         at = line.find("up", at + 1)) {
      // Whitespace is required on both sides, so "up" inside a word such as "group" is passed
      // over.
      if (at > 0 && is_space(line[at - 1]) && at + 2 < line.size() && is_space(line[at + 2])) {
        up = at;
        break;
      }
    }
    if (up == std::string_view::npos) continue;
    std::string_view rest = line.substr(up + 2);
    // The last "<digits> user" of the line is the user count.
    size_t upto = std::string_view::npos;
    for (size_t at = rest.find("user"); at != std::string_view::npos;
         at = rest.find("user", at + 1)) {
      size_t j = at;
      if (j == 0 || !is_space(rest[j - 1])) continue;
      while (j > 0 && is_space(rest[j - 1])) --j;
      size_t d = j;
      while (d > 0 && std::isdigit(static_cast<unsigned char>(rest[d - 1]))) --d;
      // The number must stand alone, with whitespace before it. In " 12 days,  3:04,  2 users" `d`
      // stops at the 2, and the up-time is cut there.
      if (d == j || d == 0 || !is_space(rest[d - 1])) continue;
      r.users = std::string(rest.substr(d, j - d));
      upto = d;
    }
    // Without a user count the up-time runs to "load average", or to the end of the line when that
    // is missing too.
    std::string_view t = upto != std::string_view::npos
                             ? rest.substr(0, upto)
                             : rest.substr(0, rest.find("load average"));
    t = trim(t);
    while (!t.empty() && (t.back() == ',' || is_space(t.back()))) t.remove_suffix(1);
    if (auto secs = uptime_seconds(std::string(t))) r.seconds = std::to_string(*secs);
    break;
  }
  // Searched in the whole text, so the averages are found even when no line holds the up-time.
  if (load) {
    std::string m1, m5;
    if (load_averages(text, m1, m5)) {
      (*load)["m1"] = m1;
      (*load)["m5"] = m5;
    }
  }
  return r;
}

Value ps(const std::string& text) {
  long lines = 0;
  for (std::string_view line : lines_of(text))
    if (!is_blank(line)) ++lines;
  // No lines at all is no reading, while a heading alone is a count of "0"; four non-blank lines
  // give "3".
  if (lines == 0) return std::nullopt;
  return std::to_string(lines - 1);
}

}  // namespace parse

std::optional<UptimeResult> uptime(const RemotePrefix& prefix, Map* load) {
  std::string text;
  if (!whole_output(prefix, {"/usr/bin/uptime"}, text))
    return std::nullopt;
  return parse::uptime(text, load);
}

// whole_output() also accepts a command that exited non-zero after printing something, so such a
// listing is still counted.
Value ps(const RemotePrefix& prefix) {
  std::string text;
  if (!whole_output(prefix, {"/usr/bin/ps", "-e"}, text))
    return std::nullopt;
  return parse::ps(text);
}

}  // namespace tq::collectors
