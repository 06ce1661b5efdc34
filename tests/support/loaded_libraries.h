// The shared libraries a program loaded, read from what the dynamic loader
// writes with LD_DEBUG=libs.
#pragma once
#include <set>
#include <string>

namespace tqtest {

// The sonames of the loader's "find library=<name> [0]; searching" lines.
inline std::set<std::string> loaded_libraries(const std::string& trace) {
  std::set<std::string> loaded;
  const std::string mark = "find library=";
  for (std::size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at)) {
    at += mark.size();
    loaded.insert(trace.substr(at, trace.find_first_of(" ;\n", at) - at));
  }
  return loaded;
}

}  // namespace tqtest
