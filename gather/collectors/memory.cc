// Memory and swap sizes in KB, page size, and top's size texts.
#include <cctype>
#include <cmath>

#include "common/text/numbers.h"
#include "gather/collectors/parse.h"
#include "gather/collectors/run.h"
#include "gather/collectors/fields.h"

namespace tq::collectors {

namespace {

// tolower is defined only for unsigned char values and EOF; without the cast a byte above 0x7f
// could reach it as a negative number.
char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Factor of a unit word to KB: k 1, m 1024, g 1048576, anything else 1.
double unit_factor(std::string_view unit) {
  if (unit.empty()) return 1;
  switch (lower(unit[0])) {
    case 'm': return 1024;
    case 'g': return 1048576;
    default: return 1;
  }
}

}  // namespace

namespace parse {

Value memsize_unixware(const std::string& text) {
  // "<bytes> Total", any case.
  for (std::string_view line : lines_of(text)) {
    auto f = split_fields(line);
    if (f.size() < 2 || !is_count(f[0])) continue;
    // Only five characters are compared, so "Total" and "Totals:" both match. "1048576 Total"
    // gives 1048576 / 1024, written "1024".
    std::string w(f[1].substr(0, 5));
    for (char& c : w) c = lower(c);
    if (w != "total") continue;
    return fmt_fixed(*number(f[0]) / 1024, 0);
  }
  return std::nullopt;
}

Value memsize_solaris(const std::string& text) {
  // "Memory size: <N> <unit word>", any case.
  for (std::string_view line : lines_of(text)) {
    auto f = split_fields(line);
    if (f.size() < 4) continue;
    std::string a(f[0]), b(f[1]);
    for (char& c : a) c = lower(c);
    for (char& c : b) c = lower(c);
    if (a != "memory" || b != "size:" || !is_count(f[2])) continue;
    // The first character of the unit decides. A line whose unit opens with punctuation is passed
    // over and the search goes on.
    char u = lower(f[3][0]);
    if (!std::isalnum(static_cast<unsigned char>(u)) && u != '_') continue;
    // "2048 Megabytes" becomes 2048 * 1024 = "2097152"; with any other unit the digits are
    // returned as they were printed.
    if (u == 'm' || u == 'g') return fmt_g15(*number(f[2]) * unit_factor(f[3]));
    return std::string(f[2]);
  }
  return std::nullopt;
}

// The two names may come in any order. A name that is not found leaves its key in `out` untouched,
// so a partial listing yields a partial map.
void meminfo(const std::string& text, const std::string& total_name,
             const std::string& free_name, Map* out) {
  if (!out) return;
  for (std::string_view line : lines_of(text)) {
    auto f = split_fields(line);
    if (f.size() < 2 || !is_count(f[1])) continue;
    // The name must open the line, exactly as the kernel writes it.
    const char* key = nullptr;
    // Both tests are needed: the prefix test refuses an indented name, the field test a longer
    // word that merely begins with the name.
    if (starts_with(line, total_name) && f[0] == total_name) key = "total";
    else if (starts_with(line, free_name) && f[0] == free_name) key = "free";
    if (!key) continue;
    std::string_view unit = f.size() > 2 ? f[2] : std::string_view();
    // A line without a unit counts as KB, and KB figures are stored as the text they came in.
    char u = unit.empty() ? 'k' : lower(unit[0]);
    (*out)[key] = (u == 'm' || u == 'g')
                      ? fmt_g15(*number(f[1]) * unit_factor(unit))
                      : std::string(f[1]);
  }
}

void swap_l(const std::string& text, Map* swap_map) {
  if (!swap_map) return;
  double total = 0, free = 0;
  bool heading = false, garbled = false;
  for (std::string_view line : lines_of(text)) {
    if (is_blank(line)) continue;
    if (!heading) {  // the first line that holds anything is the heading
      heading = true;
      continue;
    }
    auto f = split_fields(line);
    // Fields 3 and 4: size and free space in 512-byte blocks.
    auto size = f.size() > 4 ? number(f[3]) : std::nullopt;
    auto avail = f.size() > 4 ? number(f[4]) : std::nullopt;
    // Reading goes on after a bad line, but the flag holds back both sums at the end: a sum short
    // of one device would look like a true total.
    if (!size || !avail) {
      garbled = true;
      continue;
    }
    // Two 512-byte blocks make one KB: 2097152 blocks add 1048576.
    total += *size / 2;
    free += *avail / 2;
  }
  // A heading alone means no swap device: 0 is the reading. A device line
  // that cannot be read leaves both sums unknown.
  if (!heading || garbled) return;
  (*swap_map)["total"] = fmt_g15(total);
  (*swap_map)["free"] = fmt_g15(free);
}

Value pagesize(const std::string& text) {
  // The whole text is split at once, so the first word counts even after blank lines. "8192" gives
  // "8".
  auto f = split_fields(text);
  if (f.empty()) return std::nullopt;
  auto bytes = number(f[0]);
  if (!bytes || *bytes <= 0) return std::nullopt;
  return fmt_fixed(*bytes / 1024, 0);
}

// Reads digits with at most one unit letter, in powers of 1024 and any case: "4G" is 4 *
// 1073741824 = 4294967296. One trailing newline is dropped first, as the unit is looked for in the
// last character.
std::optional<double> size_bytes(const std::string& text) {
  std::string_view t(text);
  if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  double factor = 1;
  std::string_view digits = t;
  switch (lower(t.back())) {
    case 'k': factor = 1024.0; digits.remove_suffix(1); break;
    case 'm': factor = 1048576.0; digits.remove_suffix(1); break;
    case 'g': factor = 1073741824.0; digits.remove_suffix(1); break;
    case 't': factor = 1099511627776.0; digits.remove_suffix(1); break;
  }
  // A lone "K" has no digits left at this point and is refused, as is a number with a sign or a
  // fraction.
  if (!is_count(digits)) return std::nullopt;
  return *number(digits) * factor;
}

}  // namespace parse

// Text that opens with "-" comes back unchanged, newline included. Bare digits are returned as
// text and never pass through a double, so long ones stay exact. The rest goes through size_bytes:
// "12K" gives "12288", and what that cannot read gives "0".
std::string M2bytes(const std::string& size) {
  if (!size.empty() && size[0] == '-') return size;
  std::string_view t(size);
  if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  if (is_count(t)) return std::string(t);
  auto b = parse::size_bytes(size);
  return b ? fmt_fixed(*b, 0) : "0";
}

// A command that could not be read and output without the expected line both end as nullopt, so
// callers have one case to handle.
Value memsize(const OsType& os, const RemotePrefix& prefix) {
  std::string text;
  if (os == Os::kUnixware) {
    if (!whole_output(prefix, {"/sbin/memsize", "-a"}, text))
      return std::nullopt;
    return parse::memsize_unixware(text);
  }
  if (os == Os::kSolaris) {
    if (!whole_output(prefix, {"/usr/sbin/prtconf"}, text))
      return std::nullopt;
    return parse::memsize_solaris(text);
  }
  if (os == Os::kLinux || os == Os::kAix) return std::nullopt;  // not measured here
  unsupported_os("memsize", os);
}

// The names carry their colon because parse::meminfo compares them with the whole first field of a
// line.
static void read_meminfo(const RemotePrefix& prefix, const char* total,
                         const char* free, Map* out) {
  std::string text;
  if (!whole_output(prefix, {"cat", "/proc/meminfo"}, text))
    return;
  parse::meminfo(text, total, free, out);
}

void get_mem_size(const RemotePrefix& prefix, Map* memory) {
  read_meminfo(prefix, "MemTotal:", "MemFree:", memory);
}

void get_swap_size(const RemotePrefix& prefix, Map* swap_map) {
  read_meminfo(prefix, "SwapTotal:", "SwapFree:", swap_map);
}

void swap(const OsType& os, const RemotePrefix& prefix, Map* swap_map) {
  // Linux and aix return quietly with the map as it was; only an OS type outside the four is
  // reported as unsupported.
  if (os != Os::kUnixware && os != Os::kSolaris) {
    if (os == Os::kLinux || os == Os::kAix) return;
    unsupported_os("swap", os);
  }
  std::string text;
  if (!whole_output(prefix, {"/usr/sbin/swap", "-l"}, text))
    return;
  parse::swap_l(text, swap_map);
}

// Runs the command and leaves the conversion to the parse overload, so the result is in KB
// although the command prints bytes.
Value pagesize(const OsType& os, const RemotePrefix& prefix) {
  const char* path = os == Os::kUnixware ? "/usr/ucb/pagesize" : "/usr/bin/pagesize";
  std::string text;
  if (!whole_output(prefix, {path}, text)) return std::nullopt;
  return parse::pagesize(text);
}

Value pages_to_kb(const OsType& os, const RemotePrefix& prefix, const Value& pages) {
  // The page size is asked for anew on each call. With "4" KB pages, "256" pages give "1024"; if
  // either value is missing there is no result.
  Value kb = pagesize(os, prefix);
  if (!pages || !kb) return std::nullopt;
  return fmt_g15(*number(*pages) * *number(*kb));
}

}  // namespace tq::collectors
