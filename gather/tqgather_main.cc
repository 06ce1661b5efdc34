// tqgather: one sampling pass over every configured host and database.
#include <unistd.h>

#include <optional>

#include "common/log/log.h"
#include "common/proc/proc.h"
#include "common/text/numbers.h"
#include "gather/core/background.h"
#include "gather/core/dbstep.h"
#include "gather/core/dbstore.h"
#include "gather/core/hostpass.h"
#include "gather/core/pass.h"

using namespace tq;

namespace {

void release_client_guard(Guard& guard) {
  // The record goes with the client.
  set_guard_of_running_client(-1);
  clear_guard_holder(guard.fd.get());
  guard.fd.reset();
}

// Runs the database's client in the pass and stores the record it appended.
void run_client_and_store(Pass& p, const HostSettings& host, HostDir& dir,
                          const std::string& service, const WriterSettings& ws) {
  std::optional<PreparedDatabase> s = prepare_database(
      p, host, dir, service, {.procedure = "dbstatx.p", .wait_for_earlier_client = true});
  if (!s) return;
  set_guard_of_running_client(s->guard.fd.get());
  // Through us, a reader of ours that went away costs the client nothing
  // (SIGPIPE would end it before it appends its record), and its last line
  // ends a failure's log line. Its lock keeps a later pass waiting (see
  // prepare_database) until its record is in, also when this pass is killed.
  RunResult r = run_command(
      s->argv, client_run_options(s->who, s->limit, s->env, s->guard.fd.get(), s->guard.db));
  clear_guard_holder(s->guard.fd.get());
  if (r.left_ended > 0) logmessage(left_running_warning(s->who, r.left_ended, s->limit));
  std::string why = stderr_note(r.stderr_last);
  if (!r.started) {
    logmessage("ERROR: could not run " + s->who + ": " + errno_text(r.err));
  } else if (r.timed_out) {
    // Refused, the signal left it running: it was waited for to its end.
    const std::string end = r.kill_err == 0 ? ", its process group ended"
                                            : "; the signal to end it was refused: " +
                                                  errno_text(r.kill_err);
    logmessage("ERROR: " + s->who + ": no answer within " + fmt_g15(s->limit) + " s" + end +
               (why.empty() ? "" : ": " + why));
    release_client_guard(s->guard);
    return;  // what a killed client left is no record
  } else if (r.wait_err != 0) {
    logmessage("ERROR: " + s->who + ": " + r.end_text() + (why.empty() ? "" : ": " + why));
  } else if (r.wait_status != 0) {
    Log::get().message({"ERROR: " + s->who + ":  (", std::to_string(r.exited ? r.exit_code : 0),
                        why.empty() ? ")" : "): " + why});
  }
  if (p.opts.rrd_update) {
    WriterSettings in_dir = ws;
    in_dir.dir_fd = s->dir.fd.get();
    update_prodb_rrd(s->month.path, s->month.dir, s->size_before, in_dir, &s->clock);
  }
  release_client_guard(s->guard);
}

}  // namespace

int main(int argc, char** argv) {
  set_start_signals();
  set_start_umask(NewFiles::OwnerWrites);
  set_start_dumpable();
  Pass p = start_pass(kTqgatherProgram, argc, argv);
  WriterSettings ws;
  ws.polling_minutes = p.polling_minutes;
  run_hosts(p, ws, [&](const HostSettings& host, HostDir& dir, const std::string& service) {
    run_client_and_store(p, host, dir, service, ws);
  });
  end_pass();
}
