// Environments as lists of NAME=value entries, handed to a child through
// RunOptions::env: the gatherers never change their own environment.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// The environment a process holds once each entry has been set in turn:
// an entry without a name (no "=", or "=" first) is left out; a later
// entry of a name replaces the earlier one in its place.
inline std::vector<std::string> environment_of(const std::vector<std::string>& entries) {
  std::vector<std::string> env;
  for (const auto& e : entries) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    bool replaced = false;
    for (auto& have : env)
      if (have.compare(0, eq + 1, e, 0, eq + 1) == 0) {
        have = e;
        replaced = true;
        break;
      }
    if (!replaced) env.push_back(e);
  }
  return env;
}

// The value of the last entry of `name`; nullptr when there is none.
inline const char* environment_value(const std::vector<std::string>& env,
                                     std::string_view name) {
  const char* found = nullptr;
  for (const auto& e : env)
    if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0)
      found = e.c_str() + name.size() + 1;
  return found;
}

}  // namespace tq
