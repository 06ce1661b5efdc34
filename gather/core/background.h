// A database's guard, which both gatherers take before its client runs
// (tqgather around the client it runs itself), and tqgather2's background
// database sampling: the statistics procedure runs in a job of its own
// that stores its record through tqdbrrd, and the pass goes on as soon as
// the client has been started.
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
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/flagdir/lockholders.h"
#include "common/proc/proc.h"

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

// What a guard's record names besides its holder: "<host> <service>".
std::string guarded_database(const std::string& host, const std::string& service);

enum class GuardResult { Taken, Busy, Failed };
struct Guard {
  GuardResult result = GuardResult::Failed;
  // Taken: close-on-exec, holds the lock. Busy: the very file found held,
  // open but not locked, so that its record is read from what was found
  // held and never from whatever the path names a moment later.
  Fd fd;
  int err = 0;          // when Failed
  std::string refused;  // when Failed because the file is none of ours: why
  std::string db;       // guarded_database of what it guards
  std::vector<std::string> replaced;  // Taken in place of a file no pass keeps: FileLock's WARNINGs
  std::string unproven;        // Busy, but its holder may be no pass or client (FileLock)
};
// Opens (creating it 0600, as open_flag_file opens it) and locks the guard
// file of `db`; an older version's guard (wider modes, a second link) is
// replaced by a new 0600 file (lock_file_now), so that no other user can
// open it, hold it or read it. Busy: another job of this database still
// holds it (its client, what stays in the client's group, its watcher); a
// helper that left the client's group is no job, and the guard it holds
// is replaced as well (`replaced` names it). A file that is no regular file of our own counts as Failed
// (refused). A record that an earlier holder left is emptied as soon as
// the guard is taken.
Guard take_sampling_guard(const std::string& path, const std::string& db);
// The guard of one database, with the log line that says why it was not
// taken; false: leave the database alone in this pass. A guard whose
// holder cannot be told apart from a client of ours names what could not
// be examined, and makes the pass end non-zero. Both gatherers hold
// it while they sample, so their samplings of one database never overlap.
// A guard that cannot be taken at all (a link, a directory, another user's
// file) makes the pass end non-zero.
bool guard_database(const std::string& flagdir, const std::string& host,
                    const std::string& service, Guard& guard);

// The guard file names the process whose group holds the guard's lock,
// what it guards and the time limit it was started with:
// "<pid> <start> <host> <service> <limit>\n", <start> being that process's
// start time (field 22 of /proc/<pid>/stat). A pid alone may by now name
// any process; together with its start time it names that one process
// only. The names keep a guard renamed or linked to another database's
// name from passing its holder off as that database's. A record of an
// older version lacks the limit.
void record_guard_holder(int guard_fd, int pid, const std::string& db, double limit);
// Empties the record: its holder has ended. Safe in a signal handler.
void clear_guard_holder(int guard_fd);

enum class HolderEnd {
  Ended,     // stopped, proven again, and its process group sent SIGKILL
  Refused,   // the kernel refused the signal (why: the reason)
  Gone,      // it ended between the proof and the signal
  Unproven,  // nothing was signalled (why: what could not be proven)
  Released,  // the lock came free meanwhile: the guard is ours now
};
struct HolderOutcome {
  HolderEnd end = HolderEnd::Unproven;
  int pid = 0;  // the pid recorded, when there is one
  std::string why;
};
// How long the holder that a Busy guard's record names has run, and the
// limit it was started with (`todays_limit` for a record without one), in
// seconds; nullopt when the record names none for its database, or a
// process that is no longer the one recorded. Nothing is proven here: only
// end_proven_holder signals.
struct RecordedTime {
  double age = 0, limit = 0;
};
std::optional<RecordedTime> recorded_holder_time(const Guard& guard, double todays_limit);

// Ends the process group of the holder of a guard found Busy, but only
// while it is proven: the record read through the guard's own descriptor
// (a file of ours with one link) names this guard's database and a pid
// that leads its process group, has the start time recorded, and holds this
// very file's exclusive lock through one of its open files now. The holder
// is stopped through its pidfd and proven once more before its group is
// signalled: stopped, it can neither end nor be reaped by itself, so its
// group's number names its group alone. Released turns the guard into a
// Taken one.
HolderOutcome end_proven_holder(Guard& guard);

// The guard whose record names a client of this process (-1: none). When
// the process ends by a signal, the record goes with the client.
void set_guard_of_running_client(int guard_fd);
void clear_guard_of_running_client_on_signal();

// How a database's client runs, in either gatherer: its standard output and
// its standard error ("2>&1") reach our standard output through us, as
// dated lines under `who` ("<client> -H <host> -S <service>"), so that the
// lines of several databases can be told apart; within `limit` seconds;
// with `env` exactly; holding the guard's lock (`guard_fd`) while it runs,
// the guard's record naming it. `started`, when given, is called after
// that record is written.
RunOptions client_run_options(const std::string& who, double limit,
                              const std::vector<std::string>& env, int guard_fd,
                              const std::string& db,
                              std::function<void(int)> started = nullptr);

struct BackgroundJob {
  std::vector<std::string> argv;  // argv[0] is the client's path
  std::vector<std::string> env;   // the client's whole environment
  std::string who;                // "<client> -H <host> -S <service>"
  std::string db;                 // guarded_database, for the guard's record
  std::string month_file;         // watched for the appended record
  long long size_before = -1;     // its size when the job starts (-1: missing)
  double limit_s = 130;           // the client's process group is stopped after this
};

struct StartOutcome {
  bool started = false;
  int err = 0;  // errno of the failed fork or exec
};
// Starts the job with the guard's lock (closed here in every case)
// and returns once the client has been executed or failed to be. The client
// holds the lock too, and the watcher records it as the guard's holder
// while it runs. No shell:
// stdin is /dev/null, stderr joins our stdout. The watcher logs its lines
// through the log file of this process, never ending the program and never
// touching the run file.
StartOutcome start_background(const BackgroundJob& job, Fd guard);

}  // namespace tq
