// tqgather2: one sampling pass; the UNIX hosts as tqgather samples them,
// the databases in background jobs that store their records through
// tqdbrrd. The pass does not wait for those jobs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/config.h"
#include "common/envlist.h"
#include "common/log.h"
#include "common/monthfile.h"
#include "common/names.h"
#include "common/proc.h"
#include "gather/core/background.h"
#include "gather/core/hostpass.h"
#include "gather/core/pass.h"

using namespace tq;

namespace {

const char kProgram[] = "tqgather2";

std::string usage() {
  std::string text = help_text(kProgram);
  const std::string shared = "PROGRESS db statistics";
  size_t at = text.find(shared);
  if (at != std::string::npos) text.replace(at, shared.size(), "parallel PROGRESS db stats");
  return text;
}

long long size_or_missing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

struct Settings {
  std::string tqdbrrd;  // <home>/bin/tqdbrrd
  std::string polling;
};

void sample_database(Pass& p, const Settings& s, const HostSettings& settings,
                     const std::string& service) {
  const std::string& host = settings.name;
  const std::string sec = host + ":" + service;
  if (p.cfg.disabled(sec)) return;
  if (!dopingport(p, host, service)) return;
  const std::string procedure = p.cfg.get_or(sec, "dbprocdir", p.home + "/pro") + "/dbstatx2.p";
  if (!readable_file(procedure)) {
    logmessage("ERROR: No such file: " + procedure);
    return;
  }
  if (!readable_file(s.tqdbrrd)) {
    logmessage("ERROR: No such file: " + s.tqdbrrd);
    return;
  }
  const std::vector<std::string> env = database_environment(p.cfg, settings, sec);

  const std::string dbdir = db_dir(p.statdir, host, service);
  ProcedureParams params{month_file(dbdir, static_cast<long>(std::time(nullptr))),
                         sampling_window(p.cfg, sec, "dbinterval"),
                         s.tqdbrrd,
                         p.opts.rrd_update ? dbdir : "-no-rrd-update",
                         s.polling,
                         Log::get().file};
  // Unquoted commas would shift the procedure's fields; a line end would
  // split the record tool's log lines. Checked before anything is made.
  if (auto field = param_field_with_separator(params)) {
    logmessage("ERROR: " + *field + " of [" + sec +
               "] holds a comma or line end, which the statistics procedure cannot take; "
               "skipped");
    return;
  }
  const char* dlc = environment_value(env, "DLC");
  const std::string client = std::string(dlc ? dlc : "") + "/bin/_progres";
  std::vector<std::string> argv;
  if (!client_argv(p.cfg, host, service, client, procedure, params.month_file, params.window,
                   argv)) {
    logmessage("ERROR: dbparams of [" + sec + "] holds an unterminated quote, skipped");
    return;
  }

  Guard guard;
  if (!guard_database(p.flagdir, host, service, guard)) return;

  MonthFile mf = ensure_db_csv(p.statdir, host, service, p.cfg.get(sec, "dbtype"),
                               p.cfg.get(sec, "dbdesc"), static_cast<long>(std::time(nullptr)));
  if (!mf.ok) {
    // Logged; the client would append to a file without its header.
    ::close(guard.fd);
    return;
  }
  // A last line cut short gets its line end before the client appends.
  std::string cut = end_last_line(mf.path);
  if (!cut.empty()) {
    logmessage("ERROR: " + cut + "; [" + sec + "] not sampled");
    ::close(guard.fd);
    return;
  }
  params.month_file = mf.path;  // the month may have turned meanwhile
  // client_argv builds tqgather's two-field parameter; this procedure takes six.
  for (size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == "-param") {
      argv[i + 1] = procedure_param_string(params);
      break;
    }

  BackgroundJob job;
  job.argv = std::move(argv);
  job.env = env;
  job.who = client + " -H " + host + " -S " + service;
  job.month_file = mf.path;
  job.size_before = size_or_missing(mf.path);
  // A job still running after the command time limit (on top of its
  // sampling window) is hung, and its lock would keep every later pass from
  // this database.
  job.limit_s = database_limit(p, sec);
  StartOutcome r = start_background(job, guard.fd);
  if (!r.started) logmessage("ERROR: could not run " + job.who + ": " + errno_text(r.err));
}

}  // namespace

int main(int argc, char** argv) {
  if (parse_command_line(argc, argv).help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  Pass p = start_pass(kProgram, argc, argv, true);
  // The polling interval as configured (checked): the text goes to the procedure.
  Settings s{p.home + "/bin/tqdbrrd", p.polling_text};
  WriterSettings ws;
  ws.polling_minutes = p.polling_minutes;
  run_hosts(p, ws, [&](const HostSettings& host, const std::string& service) {
    sample_database(p, s, host, service);
  });
  end_pass();
}
