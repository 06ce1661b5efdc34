// How the collector runners start commands and report failures.
#pragma once
#include <string>
#include <vector>

#include "gather/collectors/collectors.h"
#include "gather/collectors/parse.h"

namespace tq::collectors {

// Runs cmd behind the prefix. `sampling_s` is the time the command itself
// takes by design (sar, vmstat, iostat); the patience is added to it.
CommandOutput run_collector(const RemotePrefix& prefix,
                            const std::vector<std::string>& cmd,
                            double sampling_s = 0);

// "<prefix text> <what>: <reason>"
void log_failure(const RemotePrefix& prefix, const std::string& what,
                 const std::string& reason);
void log_warnings(const parse::Warnings& warnings);

// Whole-output collectors: nullptr-free text or nothing (logged).
bool whole_output(const RemotePrefix& prefix,
                  const std::vector<std::string>& cmd, const std::string& what,
                  std::string& text, double sampling_s = 0);
// Pipe collectors: fails (logged) only when the command could not be run
// to its end; empty output is no failure.
bool pipe_output(const RemotePrefix& prefix,
                 const std::vector<std::string>& cmd, std::string& text,
                 double sampling_s = 0);

[[noreturn]] void unsupported_os(const std::string& routine,
                                 const OsType& os);

}  // namespace tq::collectors
