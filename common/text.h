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

}  // namespace tq
