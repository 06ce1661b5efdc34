// tqgather2's background database sampling: the statistics procedure runs
// in a job of its own that stores its record through tqdbrrd, and the pass
// goes on as soon as the client has been started.
//
// Each job is watched by a small process of its own, so that what happened
// to the client still reaches the log after the pass has ended: a non-zero
// exit, a signal, no record appended, a client that outlives its time limit
// (its process group is stopped). The watcher and the client hold an
// exclusive lock on the database's guard file for the life of the job, and
// the guard file records the client as its holder; a pass that finds the
// lock taken does not start a second sampling of that database. The kernel
// drops the lock with the last of them, so a crashed job never leaves a
// stale guard.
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
// file of our own counts as Failed. A record that an earlier holder left
// is emptied as soon as the guard is taken.
Guard take_sampling_guard(const std::string& path);
// The guard of one database, with the log line that says why it was not
// taken; false: leave the database alone in this pass. Both gatherers hold
// it while they sample, so their samplings of one database never overlap.
// A guard that cannot be taken at all (a link, a directory, another user's
// file) makes the pass end non-zero.
bool guard_database(const std::string& flagdir, const std::string& host,
                    const std::string& service, Guard& guard);

// The guard file names the process whose group holds the guard's lock:
// "<pid> <start>\n", <start> being that process's start time (field 22 of
// /proc/<pid>/stat). A pid alone may by now name any process; together with
// its start time it names that one process only.
void record_guard_holder(int guard_fd, int pid);
// Empties the record: its holder has ended. Safe in a signal handler.
void clear_guard_holder(int guard_fd);
// The start time of a process in clock ticks since boot; 0 when it is gone.
unsigned long long process_start_time(int pid);
// Ends the process group of the holder that the guard file at `path`
// records, but only while that pid provably still is the recorded process
// (same start time) and leads its group. Returns the pid so ended; 0 when
// nothing was signalled (no record, a record without its start time, a pid
// now given to another process).
int end_recorded_holder(const std::string& path);

// The guard whose record names a client of this process (-1: none). When
// the process ends by a signal, the record goes with the client.
void set_guard_of_running_client(int guard_fd);
void clear_guard_of_running_client_on_signal();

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
// and returns once the client has been executed or failed to be. The client
// holds the lock too, and the watcher records it as the guard's holder
// while it runs. No shell:
// stdin is /dev/null, stderr joins our stdout. The watcher logs its lines
// through the log file of this process, never ending the program and never
// touching the run file.
StartOutcome start_background(const BackgroundJob& job, int guard_fd);

}  // namespace tq
