/*
 * Builds paths in the flag directory by joining strings alone, without touching the file system:
 * the per-database names share one helper and differ only in their ending, the others are fixed.
 */
#include "common/flagdir/flagnames.h"

namespace tq {

namespace {

// <flagdir>/<host>.<service><end>: a database's files.
std::string database_file(const std::string& flagdir, const std::string& host,
                          const std::string& service, const char* end) {
  // With "/run/q", "db1", "main" and ".lk" this gives "/run/q/db1.main.lk"; only `end` keeps one
  // database's files apart.
  return flagdir + "/" + host + "." + service + end;
}

}  // namespace

// Both gatherers use tqgather's names, so that each keeps the other out.
std::string pass_lock_path(const std::string& flagdir) { return flagdir + "/tqgather.lock"; }

std::string run_file_path(const std::string& flagdir) { return flagdir + "/tqgather.run"; }

std::string lock_path(const std::string& flagdir, const std::string& host,
                      const std::string& service) {
  return database_file(flagdir, host, service, ".lk");
}

std::string marker_path(const std::string& flagdir, const std::string& host,
                        const std::string& service) {
  return database_file(flagdir, host, service, ".down");
}

std::string sampling_guard_path(const std::string& flagdir, const std::string& host,
                                const std::string& service) {
  return database_file(flagdir, host, service, ".bg");
}

// Ends in none of ".lk", ".down" and ".bg", so no host and service can yield this name.
std::string warned_marker_path(const std::string& flagdir) { return flagdir + "/tqshow.warned"; }

}  // namespace tq
