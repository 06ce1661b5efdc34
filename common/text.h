// Small text helpers shared by the gatherers and the viewer.
#pragma once
#include <cctype>
#include <string>
#include <string_view>

namespace tq {

// White space as the C locale's isspace has it: blank, \t, \n, \v, \f, \r.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Equal but for the case of ASCII letters: command-line switches and
// configuration words are compared this way.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The word that asks a program for its help text: "-h" or "-help", and
// "--help" as most programs take it.
constexpr bool is_help_word(std::string_view a) {
  return iequals(a, "-h") || iequals(a, "-help") || iequals(a, "--help");
}

// The Missing-value rule: a value that is absent, empty or exactly "0"
// takes its default. Any other text ("00", "0.0") is a value.
constexpr bool is_missing(std::string_view v) { return v.empty() || v == "0"; }
constexpr bool is_missing(const char* v) { return !v || is_missing(std::string_view(v)); }

// Lower case by the C locale's rules, byte by byte: configuration words
// such as OS types and switches are compared this way.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A text from outside (a remote host, a command) as a log line may show
// it: control characters as \xNN, so that it can never start a log line of
// its own nor hide in one.
inline std::string shown(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace tq
