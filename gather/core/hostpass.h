// The host part of a gatherer pass, shared by tqgather and tqgather2.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/rrdstore.h"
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

// The host loop of a pass: each host in name order, its UNIX record stored
// (unless RRD updates are off), then each of its databases handed to
// `sample_database` in the host's environment.
using DatabaseStep = std::function<void(const std::string& host, const std::string& service)>;
void run_hosts(Pass& p, const WriterSettings& ws, const DatabaseStep& sample_database);

}  // namespace tq
