// The sanitizer build's runtime options, for tests that start a program
// with an environment of their own: without them a program would run with
// the runtime's defaults (no leak suppressions). Empty in a plain build.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

namespace tqtest {

// "NAME=value" for each sanitizer option variable set for the test.
inline std::vector<std::string> sanitizer_env() {
  std::vector<std::string> out;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) out.push_back(std::string(name) + "=" + v);
  return out;
}

// The same as words for a shell command line ("env -i ... prog"), each
// single-quoted, with a blank in front of each.
inline std::string sanitizer_env_words() {
  std::string out;
  for (const std::string& e : sanitizer_env()) {
    out += " '";
    for (char c : e) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += "'";
  }
  return out;
}

}  // namespace tqtest
