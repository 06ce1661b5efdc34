// tqgather: one sampling pass over every configured host and database.
#include <time.h>
#include <unistd.h>

#include <ctime>

#include "common/envlist.h"
#include "common/log.h"
#include "common/monthfile.h"
#include "common/numbers.h"
#include "common/proc.h"
#include "gather/core/background.h"
#include "gather/core/dbstore.h"
#include "gather/core/hostpass.h"
#include "gather/core/pass.h"

using namespace tq;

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

void release_client_guard(Guard& guard) {
  // The record goes with the client.
  set_guard_of_running_client(-1);
  clear_guard_holder(guard.fd);
  ::close(guard.fd);
  guard.fd = -1;
}

void sample_database(Pass& p, const HostSettings& settings, const std::string& service,
                     const WriterSettings& ws) {
  const std::string& host = settings.name;
  const std::string sec = host + ":" + service;
  if (p.cfg.disabled(sec)) return;
  if (!dopingport(p, host, service)) return;
  std::string procedure = p.cfg.get_or(sec, "dbprocdir", p.home + "/pro") + "/dbstatx.p";
  if (!readable_file(procedure)) {
    logmessage("ERROR: No such file: " + procedure);
    return;
  }
  // The client gets the configured environment exactly.
  const std::vector<std::string> env = database_environment(p.cfg, settings, sec);
  // An unset dbtype or dbdesc ("0" included) leaves its place in the header empty.
  MonthFile mf = ensure_db_csv(p.statdir, host, service, p.cfg.get_or(sec, "dbtype", ""),
                               p.cfg.get_or(sec, "dbdesc", ""),
                               static_cast<long>(std::time(nullptr)));
  if (!mf.ok) return;  // logged; the client would append to a file without its header
  const char* dlc = environment_value(env, "DLC");
  std::string client = std::string(dlc ? dlc : "") + "/bin/_progres";
  std::vector<std::string> argv;
  if (!client_argv(p.cfg, host, service, client, procedure, mf.path,
                   sampling_window(p.cfg, sec, "dbinterval"), argv)) {
    logmessage("ERROR: dbparams of [" + sec + "] holds an unterminated quote, skipped");
    return;
  }
  // The client samples for its window: it gets that on top of the limit.
  const double limit = database_limit(p, sec);
  Guard guard;
  if (!take_client_guard(p, host, service, limit, guard)) return;
  set_guard_of_running_client(guard.fd);
  // A last line cut short (a crash, a full disk) gets its line end first,
  // so that the client's record starts a line of its own.
  std::string cut = end_last_line(mf.path);
  if (!cut.empty()) {
    logmessage("ERROR: " + cut + "; [" + sec + "] not sampled");
    release_client_guard(guard);
    return;
  }
  long long size_before = file_size_or_missing(mf.path);
  RunOptions ro;
  ro.capture = false;      // the client's output goes to our standard output
  ro.merge_stderr = true;  // "2>&1"
  ro.stderr_tail = true;   // ... and its last line ends a failure's log line
  ro.timeout_s = limit;
  ro.env = &env;
  // The client holds the guard's lock for as long as it runs, also when
  // this pass is killed: a later pass waits for it (see take_client_guard)
  // and measures the month file only after its record is in.
  ro.keep_fd = guard.fd;
  // The guard file names the client while it runs.
  ro.on_start = [&](int pid) { record_guard_holder(guard.fd, pid); };
  RunResult r = run_command(argv, ro);
  clear_guard_holder(guard.fd);
  std::string who = client + " -H " + host + " -S " + service;
  std::string why = stderr_note(r.stderr_last);
  if (!r.started) {
    logmessage("ERROR: could not run " + who + ": " + errno_text(r.err));
  } else if (r.timed_out) {
    logmessage("ERROR: " + who + ": no answer within " + fmt_g15(limit) +
               " s, its process group ended" + (why.empty() ? "" : ": " + why));
    release_client_guard(guard);
    return;  // what a killed client left is no record
  } else if (r.wait_status != 0) {
    Log::get().message({"ERROR: " + who + ":  (", std::to_string(r.exited ? r.exit_code : 0),
                        why.empty() ? ")" : "): " + why});
  }
  if (p.opts.rrd_update) update_prodb_rrd(mf.path, mf.dir, size_before, ws);
  release_client_guard(guard);
}

}  // namespace

int main(int argc, char** argv) {
  Pass p = start_pass("tqgather", argc, argv);
  WriterSettings ws;
  ws.polling_minutes = p.polling_minutes;
  run_hosts(p, ws, [&](const HostSettings& host, const std::string& service) {
    sample_database(p, host, service, ws);
  });
  end_pass();
}
