// The steps of a database sampling that tqgather and tqgather2 share, up
// to the client run: the section's checks, the client's environment and
// command line, the database's guard and its month file. What each does
// with the client afterwards stays with it.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/store/monthfile.h"
#include "gather/core/background.h"
#include "gather/core/pass.h"

namespace tq {

struct PreparedDatabase {
  std::string host, service;
  std::string sec;                // <host>:<service>
  std::string procedure;          // <dbprocdir>/<procedure file>, readable
  std::string window;             // the sampling window as the procedure gets it
  std::vector<std::string> env;   // the client's whole environment
  std::string client;             // <DLC>/bin/_progres
  std::vector<std::string> argv;  // -param "<month file>,<window>"
  std::string who;                // "<client> -H <host> -S <service>"
  double limit = 0;               // the client's time limit, its window included
  // Before the caller's check only `dir` and `path` are set (nothing is
  // made yet); once prepared, the file exists with its header and its last
  // line is whole.
  MonthFile month;
  TreeDir dir;                    // the database's directory, open, once prepared
  long long size_before = -1;     // the month file's size before the client runs
  FilesAhead clock;               // the verdict on the clock that let the client run
  Guard guard;                    // taken; the caller hands it on or closes it

  // Replaces the word after -param.
  void set_param(const std::string& param);
};

struct DatabaseRules {
  const char* procedure;  // its file name under dbprocdir
  // Wait up to the limit for a client that an earlier pass started, then
  // end it when the guard file proves that it is the one recorded; else a
  // guard held by another sampling leaves the database alone at once,
  // unless its recorded holder has run past the limit: that one is ended
  // the same way.
  bool wait_for_earlier_client = false;
  // The caller's own checks, after the procedure's and before anything is
  // made; false: the database is skipped, its line logged by the check.
  std::function<bool(const PreparedDatabase&)> check{};
};

// Takes a database up to its client run. Nothing (its line logged, where
// there is one) when it is skipped: disabled, port not up, no procedure,
// the caller's check, dbparams that cannot be split, its guard not taken,
// no month file or a cut last line that cannot be ended, its host's
// directory refused (`host_dir`, said once for the host). The month file
// is made only under the guard, so a pass that does not sample leaves it
// as it was.
std::optional<PreparedDatabase> prepare_database(Pass& p, const HostSettings& host_settings,
                                                 HostDir& host_dir, const std::string& service,
                                                 const DatabaseRules& rules);

}  // namespace tq
