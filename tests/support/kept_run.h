// A command run as the programs run theirs, with its standard output kept
// for the test to read.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/proc/proc.h"

namespace tqtest {

struct KeptRun : tq::RunResult {
  std::string output;  // its first kMaxOutput bytes
};

// run_command with the output read into KeptRun::output (and standard error
// with it where `opt` routes it there). What the command leaves running in
// its process group runs until the limit of `opt` (a short grace without
// one), as for every run. Run as cron runs a pass: what a program detaches
// (tqgather2's jobs) never becomes the test's child.
inline KeptRun run_kept(const std::vector<std::string>& argv, tq::RunOptions opt = {}) {
  opt.adopt = false;
  KeptRun k;
  unsigned long long dropped = 0;
  opt.output = tq::OutputReader{.take = [&](std::string_view piece) {
    k.output.append(tq::within_cap(k.output.size(), piece, dropped));
  }};
  static_cast<tq::RunResult&>(k) = tq::run_command(argv, opt);
  return k;
}

}  // namespace tqtest
