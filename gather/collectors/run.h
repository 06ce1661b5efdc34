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

void log_warnings(const parse::Warnings& warnings);

// Whole-output collectors: the output, or false when the command did not
// run to its end or printed nothing (logged).
bool whole_output(const RemotePrefix& prefix, const std::vector<std::string>& cmd,
                  std::string& text, double sampling_s = 0);
// Pipe collectors: false only when the command did not run to its end;
// empty output is no failure. A failed command's line is logged either way.
bool pipe_output(const RemotePrefix& prefix,
                 const std::vector<std::string>& cmd, std::string& text,
                 double sampling_s = 0);

// A listing of things named on its command line, some of which may not be
// there: its exit status says only that, and the caller tells of each thing
// it lacks. false only when the command did not run to its end (logged).
bool listing_output(const RemotePrefix& prefix, const std::vector<std::string>& cmd,
                    std::string& text);

[[noreturn]] void unsupported_os(const std::string& routine,
                                 const OsType& os);

}  // namespace tq::collectors
