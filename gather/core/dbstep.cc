#include "gather/core/dbstep.h"

#include <time.h>
#include <unistd.h>

#include <ctime>
#include <optional>

#include "common/clock.h"
#include "common/config/dbclient.h"
#include "common/config/names.h"
#include "common/flagdir/flagdir.h"
#include "common/flagdir/flagnames.h"
#include "common/log/log.h"
#include "common/proc/envlist.h"
#include "common/store/dbtargets.h"
#include "common/store/rrdstore.h"
#include "common/text/numbers.h"
#include "gather/core/dbstore.h"

namespace tq {

namespace {

// How long the lock of an ended holder may take to drop: its processes
// close their files as they end.
constexpr double kLockDropSeconds = 5;

// The guard of one database for a client run of this pass. A client that
// an earlier pass started keeps the guard's lock while it runs, even when
// that pass was killed: its record lands before this pass measures the
// month file, never inside this pass's window. It is judged by the limit
// it was started with (an older record without one: this pass's limit).
// Past that limit it is ended at once, but only while it is proven to be
// the guard's holder (see end_proven_holder); within it, with `wait` it is
// waited for up to this pass's limit, without, it is left running (its
// watcher, when it has one, ends it at its limit; one that died leaves it
// to a later pass). A holder that no record names is ended the same way
// once `wait` has waited this pass's limit. Otherwise the database is left
// alone in this pass, with one line that says why.
bool take_client_guard(Pass& p, const std::string& host, const std::string& service,
                       double limit, bool wait, Guard& guard) {
  const std::string sec = "[" + host + ":" + service + "]";
  const std::string path = sampling_guard_path(p.flagdir, host, service);
  const double waited_until = now_mono() + (wait ? limit : 0);
  double until = 0;  // once ended: how long its lock may take to drop
  bool ended = false;
  for (;;) {
    guard = take_sampling_guard(path, guarded_database(host, service));
    if (!guard.replaced.empty()) logmessage(guard.replaced);
    if (guard.result != GuardResult::Busy) break;
    if (ended) {
      if (now_mono() >= until) break;
      guard.fd.reset();
      ::usleep(100000);
      continue;
    }
    const std::optional<RecordedTime> held = recorded_holder_time(guard, limit);
    const bool past = held && held->age >= held->limit;
    const bool waited = now_mono() >= waited_until;
    // A holder that cannot be told from a client of ours is waited for as
    // one, then said as what it is (guard_database).
    if (!guard.unproven.empty() && !past) {
      if (!wait || waited) break;
      guard.fd.reset();
      ::usleep(100000);
      continue;
    }
    // Within its limit, or unrecorded with nothing to wait for: left alone.
    if (!past && (held || !wait || !waited)) {
      if (!wait || waited) break;
      guard.fd.reset();
      ::usleep(100000);
      continue;
    }
    const double judged = held ? held->limit : limit;
    const HolderOutcome h = end_proven_holder(guard);
    if (h.end == HolderEnd::Released) break;
    guard.fd.reset();
    const std::string late = "ERROR: the client of " + sec + " that an earlier pass " +
                             "started (pid " + std::to_string(h.pid) +
                             ") was still running after " + fmt_g15(judged) + " s";
    switch (h.end) {
      case HolderEnd::Unproven:
        logmessage("ERROR: the guard of " + sec + " is still held after " + fmt_g15(judged) +
                   " s and its holder could not be proven: " + h.why +
                   "; nothing signalled, not started");
        return false;
      case HolderEnd::Refused:
        logmessage(late + "; the signal to end it was refused: " + h.why + "; not started");
        return false;
      case HolderEnd::Gone:
        logmessage(late + " and ended before it was signalled");
        break;
      default:
        logmessage(late + "; its process group ended");
    }
    ended = true;
    until = now_mono() + kLockDropSeconds;
    ::usleep(100000);
  }
  if (guard.result == GuardResult::Taken) return true;
  guard.fd.reset();
  return guard_database(p.flagdir, host, service, guard);
}

// Makes the month file and ends a cut last line, under the guard.
bool make_month_file(Pass& p, HostDir& host_dir, PreparedDatabase& s) {
  // The database's directory and month file are checked here, under the
  // guard, before the client that appends to the file by its path starts:
  // nobody else may change them once they are the gatherer's alone.
  const TreeDir* host = host_dir.open(p);
  if (host == nullptr) return false;  // refused, said once for the host
  std::string err;
  s.dir = open_tree_dir(*host, s.service, err);
  if (!s.dir.ok()) {
    // A directory the judge refuses (root's) costs this database alone.
    if (!err.starts_with("refusing ")) error(err);
    Log::get().note_failure("a database's directory was refused", s.dir.path);
    logmessage("ERROR: " + err + "; [" + s.sec + "] not sampled");
    return false;
  }
  // An unset dbtype or dbdesc ("0" included) leaves its place in the header empty.
  s.month = ensure_db_csv(s.dir, s.host, s.service, p.cfg.get_or(s.sec, "dbtype", ""),
                          p.cfg.get_or(s.sec, "dbdesc", ""),
                          static_cast<long>(std::time(nullptr)));
  if (!s.month.ok) return false;  // logged; the client would append to a file without its header
  // The client dates its record now: behind the newest stored one, it
  // would stand out of order. The database's RRD files tell when that was.
  // The same verdict holds for the RRD files that take the record.
  s.clock = files_ahead_of(s.dir.fd.get(), s.month.dir, db_target_table(DbVariant::Gather),
                           static_cast<long>(std::time(nullptr)));
  // The client dates its record as its sampling ends, after this second:
  // a record of this second stored already keeps it out of no file. An RRD
  // file that holds the second the record ends up with refuses it alone
  // ("ERROR: already stored at ...").
  s.clock.already = false;
  const std::string behind =
      clock_behind_month_file(s.month.path, s.clock, "[" + s.sec + "] not sampled");
  if (!behind.empty()) {
    logmessage(behind);
    return false;
  }
  // A last line cut short (a crash, a full disk) gets its line end first,
  // so that the client's record starts a line of its own.
  const std::string cut = end_last_line(s.month.path);
  if (!cut.empty()) {
    logmessage("ERROR: " + cut + "; [" + s.sec + "] not sampled");
    return false;
  }
  s.size_before = file_size_or_missing(s.month.path);
  return true;
}

}  // namespace

void PreparedDatabase::set_param(const std::string& param) {
  for (size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == "-param") {
      argv[i + 1] = param;
      return;
    }
}

std::optional<PreparedDatabase> prepare_database(Pass& p, const HostSettings& host_settings,
                                                 HostDir& host_dir, const std::string& service,
                                                 const DatabaseRules& rules) {
  const std::string& host = host_settings.name;
  PreparedDatabase s;
  s.host = host;
  s.service = service;
  s.sec = host + ":" + service;
  if (p.cfg.disabled(s.sec)) return std::nullopt;
  if (!port_answers(p, host, service)) return std::nullopt;
  s.procedure = procedure_dir(p.cfg, s.sec, p.home) + "/" + rules.procedure;
  if (!readable_file(s.procedure)) {
    logmessage("ERROR: No such file: " + s.procedure);
    return std::nullopt;
  }
  s.window = sampling_window(p.cfg, s.sec, "dbinterval");
  s.month.dir = db_dir(p.statdir, host, service);
  s.month.path = month_file(s.month.dir, static_cast<long>(std::time(nullptr)));
  if (rules.check && !rules.check(s)) return std::nullopt;
  // The client gets the configured environment exactly.
  s.env = database_environment(p.cfg, host_settings, s.sec);
  const char* dlc = environment_value(s.env, "DLC");
  s.client = std::string(dlc ? dlc : "") + "/bin/_progres";
  s.who = s.client + " -H " + host + " -S " + service;
  if (!client_argv(p.cfg, host, service, s.client, s.procedure, s.month.path, s.window,
                   s.argv)) {
    logmessage("ERROR: dbparams of [" + s.sec + "] holds an unterminated quote, skipped");
    return std::nullopt;
  }
  // The client samples for its window: it gets that on top of the limit.
  s.limit = database_limit(p, s.window);
  if (!take_client_guard(p, host, service, s.limit, rules.wait_for_earlier_client, s.guard))
    return std::nullopt;
  const std::string expected = s.month.path;
  if (!make_month_file(p, host_dir, s)) {
    s.guard.fd.reset();
    return std::nullopt;
  }
  // The month may have turned while the guard was awaited.
  if (s.month.path != expected)
    client_argv(p.cfg, host, service, s.client, s.procedure, s.month.path, s.window, s.argv);
  return s;
}

}  // namespace tq
