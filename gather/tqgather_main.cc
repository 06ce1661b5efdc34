// tqgather: one sampling pass over every configured host and database.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

double now_seconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The guard of one database for a client run of this pass. A client that
// an earlier pass started keeps the guard's lock while it runs, even when
// that pass was killed: its record lands before this pass measures the
// month file, never inside this pass's window. It gets this pass's time
// limit to end; one still running then has its process group ended.
bool take_client_guard(Pass& p, const std::string& host, const std::string& service,
                       Guard& guard) {
  const std::string path = sampling_guard_path(p.flagdir, host, service);
  const double until = now_seconds() + p.command_timeout;
  bool ended = false;
  for (;;) {
    guard = take_sampling_guard(path);
    if (guard.result != GuardResult::Busy) break;
    if (now_seconds() >= until) {
      if (ended) break;
      // The pid of the client that holds it, when a pass of ours wrote it.
      long pid = 0;
      if (FILE* f = std::fopen(path.c_str(), "re")) {
        if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
        std::fclose(f);
      }
      if (pid <= 1 || ::getpgid(static_cast<pid_t>(pid)) != pid) break;
      ::kill(-static_cast<pid_t>(pid), SIGKILL);
      logmessage("ERROR: the client of [" + host + ":" + service + "] that an earlier pass " +
                 "started (pid " + std::to_string(pid) + ") was still running after " +
                 fmt_g15(p.command_timeout) + " s; its process group ended");
      ended = true;
    }
    ::usleep(100000);
  }
  if (guard.result == GuardResult::Taken) return true;
  guard.fd = -1;
  return guard_database(p.flagdir, host, service, guard);
}

// The guard file names the client that holds it.
void record_client(const Guard& guard, int pid) {
  std::string text = std::to_string(pid) + "\n";
  if (::ftruncate(guard.fd, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(guard.fd, text.data(), text.size(), 0);
  }
}

void release_client_guard(Guard& guard) {
  // The pid goes with the client: a stale one must never be ended later.
  [[maybe_unused]] int cut = ::ftruncate(guard.fd, 0);
  ::close(guard.fd);
  guard.fd = -1;
}

void sample_database(Pass& p, const std::string& host, const std::string& service,
                     const WriterSettings& ws) {
  const std::string sec = host + ":" + service;
  if (p.cfg.disabled(sec)) return;
  if (!dopingport(p, host, service)) return;
  std::string procedure = p.cfg.get_or(sec, "dbprocdir", p.home + "/pro") + "/dbstatx.p";
  if (!readable_file(procedure)) {
    logmessage("ERROR: No such file: " + procedure);
    return;
  }
  // The client gets the configured environment exactly.
  const std::vector<std::string> env =
      environment_of(command_environment(p.cfg, {":default:", host, sec}));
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
  Guard guard;
  if (!take_client_guard(p, host, service, guard)) return;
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
  ro.timeout_s = p.command_timeout;
  ro.env = &env;
  // The client holds the guard's lock for as long as it runs, also when
  // this pass is killed: a later pass waits for it (see take_client_guard)
  // and measures the month file only after its record is in.
  ro.keep_fd = guard.fd;
  ro.on_start = [&](int pid) { record_client(guard, pid); };
  RunResult r = run_command(argv, ro);
  std::string who = client + " -H " + host + " -S " + service;
  std::string why = stderr_note(r.stderr_last);
  if (!r.started) {
    logmessage("ERROR: could not run " + who + ": " + errno_text(r.err));
  } else if (r.timed_out) {
    logmessage("ERROR: " + who + ": no answer within " + fmt_g15(p.command_timeout) +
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
  run_hosts(p, ws, [&](const std::string& host, const std::string& service) {
    sample_database(p, host, service, ws);
  });
  end_pass();
}
