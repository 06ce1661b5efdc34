// tqgather: one sampling pass over every configured host and database.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/log.h"
#include "common/monthfile.h"
#include "common/names.h"
#include "common/proc.h"
#include "gather/core/dbstore.h"
#include "gather/core/pass.h"
#if __has_include("gather/core/unixstats.h") && __has_include("gather/core/unixrrd.h")
#include "gather/core/unixrrd.h"
#include "gather/core/unixstats.h"
#define TQ_HAVE_UNIX_STORE 1
#endif

using namespace tq;

namespace {

bool supported_os(const std::string& os) {
  return os == "linux" || os == "solaris" || os == "unixware" || os == "aix";
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

long now() { return static_cast<long>(std::time(nullptr)); }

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
  MonthFile mf = ensure_db_csv(p.statdir, host, service, p.cfg.get(sec, "dbtype"),
                               p.cfg.get(sec, "dbdesc"), now());
  const char* dlc = std::getenv("DLC");
  std::string client = std::string(dlc ? dlc : "") + "/bin/_progres";
  std::vector<std::string> argv;
  if (!client_argv(p.cfg, host, service, client, procedure, mf.path,
                   sampling_window(p.cfg, sec, "dbinterval"), argv)) {
    logmessage("ERROR: dbparams of [" + sec + "] holds an unterminated quote, skipped");
    return;
  }
  long long size_before = file_size_or_missing(mf.path);
  RunOptions ro;
  ro.capture = false;       // the client's output goes to our standard output
  ro.merge_stderr = true;   // "2>&1"
  ro.ignore_int_quit = true;
  RunResult r = run_command(argv, ro);
  std::string who = client + " -H " + host + " -S " + service;
  if (!r.started) {
    logmessage("ERROR: could not run " + who + ": " + errno_text(r.err));
  } else if (r.wait_status != 0) {
    logmessage({"ERROR: " + who + ":  (", std::to_string(r.exited ? r.exit_code : 0), ")"});
  }
  if (p.opts.rrd_update) update_prodb_rrd(mf.path, mf.dir, size_before, ws);
}

void sample_host(Pass& p, const std::string& host, const WriterSettings& ws) {
  if (p.cfg.disabled(host)) return;
  if (!doping(p, host)) return;
  const std::vector<std::string> host_env = command_environment(p.cfg, {":default:", host});
  set_environment(host_env);
  std::string os = lower(p.cfg.get(host, "ostype"));
  if (supported_os(os)) {
    MonthFile mf = ensure_unix_csv(p.statdir, host, os, now());
#ifdef TQ_HAVE_UNIX_STORE
    std::string record = unix_stats(p.cfg, host, os, mf.path,
                                    sampling_window(p.cfg, host, "interval"),
                                    remote_shell_word(p, host));
    if (p.opts.rrd_update)
      update_unix_rrd(record, mf.dir, p.cfg.joined(host, "ifs"), p.cfg.joined(host, "fss"), ws);
#endif
  }
  for (const auto& service : p.scan.services[host]) {
    sample_database(p, host, service, ws);
    set_environment(host_env);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Pass p = start_pass("tqgather", argc, argv);
  WriterSettings ws;
  ws.polling_minutes = p.polling_minutes;
  for (const auto& host : p.scan.hosts) {
    sample_host(p, host, ws);
    set_environment(p.start_env);
  }
  end_pass();
}
