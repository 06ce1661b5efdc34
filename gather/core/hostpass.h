// The host part of a gatherer pass, shared by tqgather and tqgather2.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "gather/core/pass.h"

namespace tq {

struct HostSample {
  bool answered = false;              // enabled and answering the ping
  std::vector<std::string> env;       // the host's Command environment
  std::optional<std::string> record;  // the UNIX record, when sampled
  std::string hostdir;
};

bool supported_os(const std::string& ostype);

// Skips a disabled or silent host; otherwise sets the host's Command
// environment and, for a supported OS type, makes the month file and runs
// unix_stats (which appends the record).
HostSample sample_host(Pass& p, const std::string& host);

}  // namespace tq
