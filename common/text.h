// Small text helpers shared by the gatherers and the viewer.
#pragma once
#include <cctype>
#include <string>
#include <string_view>

namespace tq {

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
