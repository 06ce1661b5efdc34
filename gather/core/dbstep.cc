#include "gather/core/dbstep.h"

#include <time.h>
#include <unistd.h>

#include <ctime>

#include "common/envlist.h"
#include "common/log.h"
#include "common/names.h"
#include "common/numbers.h"
#include "gather/core/dbstore.h"

namespace tq {

namespace {

// How long the lock of an ended holder may take to drop: its processes
// close their files as they end.
constexpr double kLockDropSeconds = 5;

double now_seconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The guard of one database for a client run of this pass. A client that
// an earlier pass started keeps the guard's lock while it runs, even when
// that pass was killed: its record lands before this pass measures the
// month file, never inside this pass's window. It gets this pass's time
// limit to end; then its process group is ended, but only while the guard
// file proves that it is the recorded holder. Otherwise the database is
// left alone in this pass.
bool take_client_guard(Pass& p, const std::string& host, const std::string& service,
                       double limit, Guard& guard) {
  const std::string path = sampling_guard_path(p.flagdir, host, service);
  double until = now_seconds() + limit;
  bool ended = false;
  for (;;) {
    guard = take_sampling_guard(path);
    if (guard.result != GuardResult::Busy) break;
    if (now_seconds() >= until) {
      if (ended) break;
      const int pid = end_recorded_holder(path);
      if (pid == 0) break;
      logmessage("ERROR: the client of [" + host + ":" + service + "] that an earlier pass " +
                 "started (pid " + std::to_string(pid) + ") was still running after " +
                 fmt_g15(limit) + " s; its process group ended");
      ended = true;
      until = now_seconds() + kLockDropSeconds;
    }
    ::usleep(100000);
  }
  if (guard.result == GuardResult::Taken) return true;
  guard.fd = -1;
  return guard_database(p.flagdir, host, service, guard);
}

// Makes the month file and ends a cut last line, under the guard.
bool make_month_file(Pass& p, PreparedDatabase& s) {
  // An unset dbtype or dbdesc ("0" included) leaves its place in the header empty.
  s.month = ensure_db_csv(p.statdir, s.host, s.service, p.cfg.get_or(s.sec, "dbtype", ""),
                          p.cfg.get_or(s.sec, "dbdesc", ""),
                          static_cast<long>(std::time(nullptr)));
  if (!s.month.ok) return false;  // logged; the client would append to a file without its header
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

std::optional<PreparedDatabase> prepare_database(Pass& p, const HostSettings& settings,
                                                 const std::string& service,
                                                 const DatabaseRules& rules) {
  const std::string& host = settings.name;
  PreparedDatabase s;
  s.host = host;
  s.service = service;
  s.sec = host + ":" + service;
  if (p.cfg.disabled(s.sec)) return std::nullopt;
  if (!dopingport(p, host, service)) return std::nullopt;
  s.procedure = p.cfg.get_or(s.sec, "dbprocdir", p.home + "/pro") + "/" + rules.procedure;
  if (!readable_file(s.procedure)) {
    logmessage("ERROR: No such file: " + s.procedure);
    return std::nullopt;
  }
  s.window = sampling_window(p.cfg, s.sec, "dbinterval");
  s.month.dir = db_dir(p.statdir, host, service);
  s.month.path = month_file(s.month.dir, static_cast<long>(std::time(nullptr)));
  if (rules.check && !rules.check(s)) return std::nullopt;
  // The client gets the configured environment exactly.
  s.env = database_environment(p.cfg, settings, s.sec);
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
  const bool taken = rules.wait_for_earlier_client
                         ? take_client_guard(p, host, service, s.limit, s.guard)
                         : guard_database(p.flagdir, host, service, s.guard);
  if (!taken) return std::nullopt;
  const std::string expected = s.month.path;
  if (!make_month_file(p, s)) {
    ::close(s.guard.fd);
    return std::nullopt;
  }
  // The month may have turned while the guard was awaited.
  if (s.month.path != expected)
    client_argv(p.cfg, host, service, s.client, s.procedure, s.month.path, s.window, s.argv);
  return s;
}

}  // namespace tq
