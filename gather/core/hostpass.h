// The host part of a gatherer pass, shared by tqgather and tqgather2.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/store/rrdstore.h"
#include "gather/core/pass.h"

namespace tq {

struct HostSample {
  bool answered = false;              // enabled and answering the ping
  std::optional<std::string> record;  // the UNIX record, when sampled
  bool commands_ended = false;        // its commands were ended early, logged
  std::string hostdir;
  TreeDir dir;  // the host's directory, open, once the month file step made it
  FilesAhead clock;  // the verdict on the clock at the record's time (`now` 0: none made)
};

// Skips a disabled or silent host; otherwise, for a supported OS type,
// makes the month file and runs unix_stats (which appends the record) in
// the host's configured environment.
HostSample sample_host(Pass& p, const HostSettings& host);

// The host loop of a pass: each host in name order, its settings read once,
// its UNIX record stored (unless RRD updates are off), then each of its
// databases handed to `database_step`, which takes the database's
// environment itself (database_environment). After the last host,
// finish_statdir: the lines of what the pass moved aside or mended, and
// the once-a-day look at the rest of the statistics tree.
// The host's directory is handed on as the databases take it (HostDir):
// once refused, its remaining databases are skipped.
using DatabaseStep =
    std::function<void(const HostSettings& host, HostDir& dir, const std::string& service)>;
void run_hosts(Pass& p, const WriterSettings& ws, const DatabaseStep& database_step);

}  // namespace tq
