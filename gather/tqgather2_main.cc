// tqgather2: one sampling pass; the UNIX hosts as tqgather samples them,
// the databases in background jobs that store their records through
// tqdbrrd. The pass does not wait for those jobs.
#include <cstdio>
#include <optional>

#include "common/log/log.h"
#include "common/proc/proc.h"
#include "gather/core/background.h"
#include "gather/core/dbstep.h"
#include "gather/core/hostpass.h"
#include "gather/core/pass.h"

using namespace tq;

namespace {

// What the background procedure hands to the record tool.
struct RecordTool {
  std::string path;  // <home>/bin/tqdbrrd
  std::string polling;
};

void start_database_job(Pass& p, const RecordTool& tool, const HostSettings& host,
                        HostDir& dir, const std::string& service) {
  ProcedureParams params;
  DatabaseRules rules{"dbstatx2.p"};
  rules.check = [&](const PreparedDatabase& step) {
    if (!readable_file(tool.path)) {
      logmessage("ERROR: No such file: " + tool.path);
      return false;
    }
    params = {step.month.path,
              step.window,
              tool.path,
              p.opts.rrd_update ? step.month.dir : "-no-rrd-update",
              tool.polling,
              Log::get().file};
    // Unquoted commas would shift the procedure's fields; a line end would
    // split the record tool's log lines. Checked before anything is made.
    if (auto field = param_field_with_separator(params)) {
      logmessage("ERROR: " + *field + " of [" + step.sec +
                 "] holds a comma or line end, which the statistics procedure cannot take; "
                 "skipped");
      return false;
    }
    return true;
  };
  std::optional<PreparedDatabase> step = prepare_database(p, host, dir, service, rules);
  if (!step) return;
  params.month_file = step->month.path;  // the month may have turned meanwhile
  // The step builds tqgather's two-field parameter; this procedure takes six.
  step->set_param(procedure_param_string(params));

  BackgroundJob job;
  job.argv = std::move(step->argv);
  job.env = std::move(step->env);
  job.who = std::move(step->who);
  job.db = step->guard.db;
  job.month_file = step->month.path;
  job.size_before = step->size_before;
  // A job still running after the command time limit (on top of its
  // sampling window) is hung, and its lock would keep every later pass from
  // this database.
  job.limit_s = step->limit;
  StartOutcome r = start_background(job, std::move(step->guard.fd));
  if (!r.started) logmessage("ERROR: could not run " + job.who + ": " + errno_text(r.err));
}

}  // namespace

int main(int argc, char** argv) {
  set_start_signals();
  set_start_umask(NewFiles::OwnerWrites);
  set_start_dumpable();
  Pass p = start_pass(kTqgather2Program, argc, argv);
  // The polling interval as configured (checked): the text goes to the procedure.
  RecordTool tool{p.home + "/bin/tqdbrrd", p.polling_text};
  WriterSettings ws;
  ws.polling_minutes = p.polling_minutes;
  run_hosts(p, ws, [&](const HostSettings& host, HostDir& dir, const std::string& service) {
    start_database_job(p, tool, host, dir, service);
  });
  end_pass();
}
