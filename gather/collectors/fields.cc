/*
 * Cuts lines of command output into words and decides which words may pass as numbers or as map
 * keys. A parser splits a line, then tests or converts single fields by index. One that lists many
 * entries asks entry_room before it adds a key, and after its loop hands the number of refusals to
 * warn_entries_cut. No state is kept here: the parser owns that counter, and the split fields are
 * views into its text, which has to outlive them.
 */
#include "gather/collectors/fields.h"

#include "common/text/numbers.h"
#include "common/text/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tq::collectors {

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && is_space(line[i])) ++i;
    if (i >= n) break;
    size_t start = i;
    while (i < n && !is_space(line[i])) ++i;
    // At least one character long, since `start` stands on a non-space: parsers read a field's
    // first character without a check.
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool is_blank(std::string_view line) {
  for (char c : line)
    if (!is_space(c)) return false;
  return true;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A run of digits too long for a double is no more a reading than "1e400",
// which is no plain number at all.
bool is_number(std::string_view s) { return number(s).has_value(); }

std::optional<double> number(std::string_view s) {
  double v = 0;
  if (!parse_decimal(s, v) || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool is_count(std::string_view s) {
  // Without this the loop below would let an empty field through as a count.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int find_column(const std::vector<std::string_view>& fields,
                std::string_view name, int from) {
  for (int i = from; i < static_cast<int>(fields.size()); ++i)
    if (fields[i] == name) return i;
  return -1;
}

bool clean_key(std::string_view key) {
  if (key.empty()) return false;
  // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative and so as
  // control characters.
  for (char c : key)
    if (c == ',' || c == '=' || is_space(c) ||
        static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return false;
  return true;
}

}  // namespace tq::collectors

#include "gather/collectors/parse.h"

namespace tq::collectors::parse {

bool entry_room(const Map& m, std::string_view name, size_t& cut) {
  // A name already in the map passes even when the map is full, so later lines can still update
  // its entry.
  if (m.size() < kMaxEntries || m.count(std::string(name))) return true;
  ++cut;
  return false;
}

void warn_entries_cut(const char* routine, const char* what, size_t cut, Warnings* warnings) {
  if (cut == 0 || !warnings) return;
  warnings->push_back(std::string(routine) + ": more than " + std::to_string(kMaxEntries) + " " +
                      what + " listed, " + std::to_string(cut) + " left out");
}

}  // namespace tq::collectors::parse
