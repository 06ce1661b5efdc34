#include "gather/core/prefix.h"

namespace tq {

static bool is_assignment(const std::string& w) {
  size_t eq = w.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (size_t i = 0; i < eq; ++i) {
    char c = w[i];
    bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> prefixed_argv(const RemotePrefix& p,
                                       const std::vector<std::string>& cmd) {
  std::vector<std::string> argv;
  // A local remenv such as "LANG=C" is an environment assignment, which
  // env(1) applies without a shell.
  if (!p.words.empty() && is_assignment(p.words.front())) argv.push_back("/usr/bin/env");
  argv.insert(argv.end(), p.words.begin(), p.words.end());
  argv.insert(argv.end(), cmd.begin(), cmd.end());
  return argv;
}

}  // namespace tq
