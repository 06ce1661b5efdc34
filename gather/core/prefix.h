// The remote-command prefix of a host, kept as words (no local shell) and
// as the text that log lines show.
#pragma once
#include <string>
#include <vector>

namespace tq {

struct RemotePrefix {
  std::vector<std::string> words;  // remsh words, [user@]host, remenv words
  std::string text;                // as the log shows it: "rsh db1 " or ""
  bool local() const { return words.empty(); }
};

// argv for a command behind the prefix. A local prefix made only of
// NAME=value words runs the command through /usr/bin/env.
std::vector<std::string> prefixed_argv(const RemotePrefix& p,
                                       const std::vector<std::string>& cmd);

}  // namespace tq
