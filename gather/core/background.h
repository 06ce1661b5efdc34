// tqgather2's background database sampling: the statistics procedure runs
// in a job of its own that stores its record through tqdbrrd, and the pass
// goes on as soon as the client has been started.
//
// Each job is watched by a small process of its own, so that what happened
// to the client still reaches the log after the pass has ended: a non-zero
// exit, a signal, no record appended, a client that outlives its time limit
// (its process group is stopped). The watcher holds an exclusive lock on the
// database's guard file for the life of the job; a pass that finds the lock
// taken does not start a second sampling of that database. The kernel drops
// the lock with the watcher, so a crashed job never leaves a stale guard.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tq {

// The six fields that the procedure receives, joined by commas.
struct ProcedureParams {
  std::string month_file;  // the record goes here
  std::string window;      // sampling window, seconds
  std::string tqdbrrd;     // the record tool
  std::string rrd_dir;     // or "-no-rrd-update"
  std::string polling;     // minutes, as configured
  std::string log_file;
};
std::string procedure_param_string(const ProcedureParams& p);
// The name of the first field that would shift the others (a comma) or end
// the line (CR, LF); nullopt when the string can be formed.
std::optional<std::string> param_field_with_separator(const ProcedureParams& p);

// <flagdir>/<host>.<service>.bg, from checked names.
std::string sampling_guard_path(const std::string& flagdir, const std::string& host,
                                const std::string& service);

enum class GuardResult { Taken, Busy, Failed };
struct Guard {
  GuardResult result = GuardResult::Failed;
  int fd = -1;  // when Taken: close-on-exec, holds the lock
  int err = 0;  // when Failed
};
// Opens (creating it, never through a link) and locks the guard file. Busy:
// another job of this database still holds it. A file that is no regular
// file of our own counts as Failed.
Guard take_sampling_guard(const std::string& path);
// The guard of one database, with the log line that says why it was not
// taken; false: leave the database alone in this pass. Both gatherers hold
// it while they sample, so their samplings of one database never overlap.
bool guard_database(const std::string& flagdir, const std::string& host,
                    const std::string& service, Guard& guard);

struct BackgroundJob {
  std::vector<std::string> argv;  // argv[0] is the client's path
  std::vector<std::string> env;   // the client's whole environment
  std::string who;                // "<client> -H <host> -S <service>"
  std::string month_file;         // watched for the appended record
  long long size_before = -1;     // its size when the job starts (-1: missing)
  double limit_s = 130;           // the client's process group is stopped after this
};

struct StartOutcome {
  bool started = false;
  int err = 0;  // errno of the failed fork or exec
};
// Starts the job with the guard's lock (the fd is closed here in every case)
// and returns once the client has been executed or failed to be. No shell:
// stdin is /dev/null, stderr joins our stdout. The watcher logs its lines
// through the log file of this process, never ending the program and never
// touching the run file.
StartOutcome start_background(const BackgroundJob& job, int guard_fd);

}  // namespace tq
