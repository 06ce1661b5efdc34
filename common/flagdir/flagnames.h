// The names of the files the programs keep in the flag directory, made
// here alone: whatever takes, checks or removes one asks for its path here.
// Callers pass checked names (valid_name).
#pragma once
#include <string>

namespace tq {

// The pass lock, which either gatherer holds for its whole pass, and the
// run file that holds the pass's pid: one of each for every gatherer, so
// that no two passes of any of them run at once.
std::string pass_lock_path(const std::string& flagdir);
std::string run_file_path(const std::string& flagdir);
// A database's port lock, <host>.<service>.lk, which the viewer's reports
// make while they use the broker, and its down marker, <host>.<service>.down,
// which an operator may make: the port probes honour both.
std::string lock_path(const std::string& flagdir, const std::string& host,
                      const std::string& service);
std::string marker_path(const std::string& flagdir, const std::string& host,
                        const std::string& service);
// The guard of a database's background job (tqgather2),
// <host>.<service>.bg.
std::string sampling_guard_path(const std::string& flagdir, const std::string& host,
                                const std::string& service);
// The viewer's record of the configuration whose start-up warnings it has
// written (named unlike any lock, marker or guard file of a host).
std::string warned_marker_path(const std::string& flagdir);

}  // namespace tq
