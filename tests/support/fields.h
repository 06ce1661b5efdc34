// Comma-separated record lines for the tests: fields joined and split.
#pragma once
#include <string>
#include <vector>

namespace tqtest {

inline std::string join_fields(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += fields[i];
  }
  return out;
}

// Split at every ",": n commas give n + 1 fields.
inline std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> f;
  size_t b = 0;
  while (true) {
    const size_t c = line.find(',', b);
    f.push_back(line.substr(b, c == std::string::npos ? c : c - b));
    if (c == std::string::npos) return f;
    b = c + 1;
  }
}

}  // namespace tqtest
