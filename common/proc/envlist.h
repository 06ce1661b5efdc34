// Environments as lists of NAME=value entries, handed to a child through
// RunOptions::env: the gatherers never change their own environment.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tq {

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
