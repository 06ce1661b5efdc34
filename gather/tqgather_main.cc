// tqgather: one sampling pass over every configured host and database.
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "common/log.h"
#include "common/monthfile.h"
#include "common/proc.h"
#include "gather/core/background.h"
#include "gather/core/dbstore.h"
#include "gather/core/hostpass.h"
#include "gather/core/pass.h"

using namespace tq;

namespace {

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
  set_environment(command_environment(p.cfg, {":default:", host, sec}));
  // An unset dbtype or dbdesc ("0" included) leaves its place in the header empty.
  MonthFile mf = ensure_db_csv(p.statdir, host, service, p.cfg.get_or(sec, "dbtype", ""),
                               p.cfg.get_or(sec, "dbdesc", ""),
                               static_cast<long>(std::time(nullptr)));
  if (!mf.ok) return;  // logged; the client would append to a file without its header
  const char* dlc = std::getenv("DLC");
  std::string client = std::string(dlc ? dlc : "") + "/bin/_progres";
  std::vector<std::string> argv;
  if (!client_argv(p.cfg, host, service, client, procedure, mf.path,
                   sampling_window(p.cfg, sec, "dbinterval"), argv)) {
    logmessage("ERROR: dbparams of [" + sec + "] holds an unterminated quote, skipped");
    return;
  }
  Guard guard;
  if (!guard_database(p.flagdir, host, service, guard)) return;
  long long size_before = file_size_or_missing(mf.path);
  RunOptions ro;
  ro.capture = false;      // the client's output goes to our standard output
  ro.merge_stderr = true;  // "2>&1"
  ro.ignore_int_quit = true;
  RunResult r = run_command(argv, ro);
  std::string who = client + " -H " + host + " -S " + service;
  if (!r.started)
    logmessage("ERROR: could not run " + who + ": " + errno_text(r.err));
  else if (r.wait_status != 0)
    Log::get().message({"ERROR: " + who + ":  (", std::to_string(r.exited ? r.exit_code : 0), ")"});
  if (p.opts.rrd_update) update_prodb_rrd(mf.path, mf.dir, size_before, ws);
  ::close(guard.fd);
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
