/*
 * Decides which names may become parts of file paths, and builds those paths. The builders only
 * join strings and check nothing, so names have to pass the matching check beforehand. Month files
 * are named by local time, and month_of_name reads such a name back into year and month.
 */
#include "common/config/names.h"

#include <cstdio>
#include <ctime>

#include "common/text/text.h"

namespace tq {

static bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}

bool valid_name(const std::string& s) {
  if (s.empty()) return false;
  char f = s[0];
  // A letter or digit in front rules out "." and "..", and also a leading "-", which a command
  // could take for an option.
  if (!((f >= 'A' && f <= 'Z') || (f >= 'a' && f <= 'z') || (f >= '0' && f <= '9')))
    return false;
  for (char c : s)
    if (!name_char(c)) return false;
  return true;
}

bool clean_text(const std::string& s) {
  // Read as unsigned, bytes from 0x80 up pass; as signed chars they would be negative and fail the
  // test against 0x20.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::vector<std::string> split_list(const std::string& value) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : value) {
    if (is_space(c) || c == ',' || c == ';') {
      // A run of separators yields no empty items: "a, b;;c" gives a, b and c.
      if (!cur.empty()) out.push_back(cur), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool valid_interface(const std::string& s) {
  if (s.empty() || s == "." || s == ".." || !clean_text(s)) return false;
  return s.find_first_of("/=,") == std::string::npos;
}

bool valid_mount(const std::string& s) {
  // The target name replaces every "/" by "%", so no path can come of it;
  // a "%" or ".." in the mount point is only an odd name.
  return !s.empty() && s[0] == '/' && clean_text(s);
}

// For example, "/var/log" becomes "%var%log", a single path component.
std::string mount_to_target_part(const std::string& m) {
  std::string out = m;
  for (auto& c : out)
    if (c == '/') c = '%';
  return out;
}

bool valid_target(const std::string& t) {
  if (t.empty() || t == "." || t == ".." || !clean_text(t)) return false;
  return t.find('/') == std::string::npos;
}

std::string host_dir(const std::string& statdir, const std::string& host) {
  return statdir + "/" + host;
}

std::string db_dir(const std::string& statdir, const std::string& host,
                   const std::string& service) {
  return statdir + "/" + host + "/" + service;
}

std::string rrd_path(const std::string& dir, const std::string& target) {
  std::string path;
  // The 5 covers the slash and ".rrd", so the appends need one allocation at most.
  path.reserve(dir.size() + target.size() + 5);
  return path.append(dir).append(1, '/').append(target).append(".rrd");
}

namespace {
constexpr std::string_view kMonthFileEnd = ".csv";
}  // namespace

std::string month_file_name(long t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d", tm.tm_year + 1900, tm.tm_mon + 1);
  return buf + std::string(kMonthFileEnd);
}

std::string month_file(const std::string& dir, long t) {
  return dir + "/" + month_file_name(t);
}

std::optional<YearMonth> month_of_name(std::string_view name) {
  // The first non-digit must be at index 6, which proves that the six characters digits() converts
  // are digits; "202403.csv" passes.
  if (name.size() != 6 + kMonthFileEnd.size() || !name.ends_with(kMonthFileEnd) ||
      name.find_first_not_of("0123456789") != 6)
    return std::nullopt;
  auto digits = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (name[i] - '0');
    return v;
  };
  const YearMonth ym{digits(0, 4), digits(4, 2)};
  // Only the month has a range: "202413.csv" is refused, but any four-digit year is taken.
  if (ym.month < 1 || ym.month > 12) return std::nullopt;
  return ym;
}

}  // namespace tq
